// Any bytes as a file of the update journal, which the tools read as
// outside input: the decoder accepts an entry only as the encoder writes
// it (encoding what it accepted gives the same bytes back), keeps every
// count and size within the journal's bounds, and what the tools print
// from an accepted entry (its kinds, when it started, the command that
// finishes it) is plain text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/update_journal.h"
#include "state/update_journal_report.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool plain(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  update_journal_entry entry;
  update_journal_problem problem = update_journal_decode({data, size}, &entry);
  require(update_journal_problem_text(problem) != nullptr);
  if (problem != UPDATE_JOURNAL_OK) return 0;

  require(entry.kinds.size() <= UPDATE_JOURNAL_MAX_KINDS && entry.copies.size() <= UPDATE_JOURNAL_MAX_COPIES);
  require(entry.image_path.size() <= UPDATE_JOURNAL_MAX_PATH);
  for (const update_journal_copy &c : entry.copies) require(!c.bytes.empty() && c.bytes.size() <= UPDATE_JOURNAL_MAX_COPY);
  std::vector<uint8_t> again = update_journal_encode(entry);
  require(again.size() == size && std::equal(again.begin(), again.end(), data));

  require(plain(entry.pci_addr) && plain(entry.netif_name) && plain(entry.image_path));
  require(plain(update_journal_kinds_text(entry)));
  require(plain(update_journal_finishing_command(entry)));
  require(plain(update_journal_time_text(entry.started)));
  return 0;
}
