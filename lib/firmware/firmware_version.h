// Firmware versions a.b.c.d, most significant component first, as images and
// the dynamic configuration carry them.
#pragma once

#include <cstddef>
#include <cstdint>

struct firmware_version {
  uint16_t a;
  uint16_t b;
  uint16_t c;
  uint16_t d;
};

// No version known, or no image.
inline constexpr firmware_version FIRMWARE_VERSION_NULL = {0, 0, 0, 0};
// The boot ROM holds, or the image is, an iPXE boot image rather than the
// maker's boot ROM.
inline constexpr firmware_version FIRMWARE_VERSION_IPXE = {9, 9, 9, 9999};

// "v65535.65535.65535.65535" plus its terminator.
inline constexpr size_t VERSION_STRING_SIZE = 25;

// Writes the text form into buf (VERSION_STRING_SIZE bytes) and returns buf:
// "unknown" for the null version, else "a.b.c.d", prefixed with "v" when
// with_v is set.
char *version_string(char *buf, firmware_version ver, bool with_v);

// At the first unequal component (a, b, c, d in turn) the difference left
// minus right; 0 when equal. Positive means left is more recent.
int compare_versions(firmware_version left, firmware_version right);

bool version_is_null(firmware_version v);
bool version_is_ipxe(firmware_version v);
