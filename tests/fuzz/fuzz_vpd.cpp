// Any bytes as a dynamic VPD record: what vpd_is_valid accepts must survive
// lookups and edits, and stay valid after each successful edit; a refused
// edit must leave the record as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/vpd.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

const uint8_t text[300] = {'7', '.', '6', '.', '1', '.', '1', '0', '0', '0'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t knob = size != 0 ? data[size - 1] : 0;
  size_t room = size + knob % 40;
  std::vector<uint8_t> record(data, data + size);
  record.resize(room, 0xFF);
  if (!vpd_is_valid({record.data(), size})) return 0;
  require(vpd_used_len(record.data()) <= size);

  auto set = [&](char k1, char k2, size_t len) {
    std::vector<uint8_t> before = record;
    if (vpd_set({record.data(), room}, k1, k2, {reinterpret_cast<const char *>(text), len}) != 0)
      require(record == before);
    else
      require(vpd_is_valid({record.data(), room}) && vpd_find(record.data(), k1, k2) != 0);
  };

  vpd_find(record.data(), 'S', 'N');
  set('V', '6', knob % 20);
  set('V', 'D', knob % 7);
  set('V', '0', 250 + knob % 10);
  // Replace whatever keyword comes first, unless it is an "RV".
  char k1 = static_cast<char>(record[3]), k2 = static_cast<char>(record[4]);
  if (!(k1 == 'R' && k2 == 'V')) set(k1, k2, knob % 5);

  vpd_delete(record.data(), 'V', 'D');
  require(vpd_is_valid({record.data(), room}) && vpd_find(record.data(), 'V', 'D') == 0);
  vpd_delete(record.data(), 'Z', 'Z');
  require(vpd_is_valid({record.data(), room}));
  return 0;
}
