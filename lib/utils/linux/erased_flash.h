// NOR flash reads 0xFF wherever it was erased, so a write that carries
// nothing but 0xFF into a range this run erased and has not written since
// changes no bit: it only costs a command. The write loops leave such
// chunks out; the erases, the chunk sizes and every other chunk stay as
// they are, and so do the bytes the partition ends up holding.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool carries_only_erased_bytes(const unsigned char *chunk, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (chunk[i] != 0xFF) return false;
  return true;
}
