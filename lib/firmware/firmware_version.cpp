/*
 * Formats, orders and classifies four-part firmware versions; null and iPXE are recognised by
 * whole-value equality with their reserved constants.
 */
#include "firmware/firmware_version.h"

#include <cstdio>

#include "base/messages.h"

namespace {

bool versions_equal(firmware_version l, firmware_version r) {
  return l.a == r.a && l.b == r.b && l.c == r.c && l.d == r.d;
}

}  // namespace

char *version_string(char *buf, firmware_version ver, bool with_v) {
  if (version_is_null(ver))
    snprintf(buf, VERSION_STRING_SIZE, "%s", zq_text("unknown"));
  else
    snprintf(buf, VERSION_STRING_SIZE, "%s%u.%u.%u.%u", with_v ? "v" : "", ver.a, ver.b, ver.c, ver.d);
  return buf;
}

int compare_versions(firmware_version left, firmware_version right) {
  const uint16_t l[] = {left.a, left.b, left.c, left.d};
  const uint16_t r[] = {right.a, right.b, right.c, right.d};
  for (int i = 0; i < 4; ++i)
    if (l[i] != r[i]) return static_cast<int>(l[i]) - static_cast<int>(r[i]);
  return 0;
}

bool version_is_null(firmware_version v) { return versions_equal(v, FIRMWARE_VERSION_NULL); }
bool version_is_ipxe(firmware_version v) { return versions_equal(v, FIRMWARE_VERSION_IPXE); }
