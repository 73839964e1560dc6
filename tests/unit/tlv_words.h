// A byte buffer viewed as little-endian words, for building and checking
// TLV images in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/utils.h"
#include "config/tlv.h"

// Short names that keep images written as word tables readable: the end
// tag and an erased word.
inline constexpr uint32_t E = TLV_TAG_END;
inline constexpr uint32_t F = 0xFFFFFFFF;

// A value written as a string literal: its first `length` bytes.
inline std::span<const uint8_t> raw(const char *text, size_t length) {
  return {reinterpret_cast<const uint8_t *>(text), length};
}

class tlv_words {
 public:
  explicit tlv_words(size_t size, uint8_t fill = 0xFF) : bytes_(size, fill) {}

  uint8_t *data() { return bytes_.data(); }
  uint32_t *at(size_t word) { return reinterpret_cast<uint32_t *>(bytes_.data() + 4 * word); }
  size_t size() const { return bytes_.size(); }
  uint32_t word(size_t index) const { return get_le32(bytes_.data() + 4 * index); }
  void set(size_t first, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) put_le32(bytes_.data() + 4 * first++, w);
  }
  std::vector<uint32_t> words(size_t first, size_t count) const {
    std::vector<uint32_t> out;
    for (size_t i = first; i < first + count; ++i) out.push_back(word(i));
    return out;
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }
  // Word offset of a pointer into the buffer.
  size_t index_of(const void *p) const {
    return static_cast<size_t>(static_cast<const uint8_t *>(p) - bytes_.data()) / 4;
  }

 private:
  std::vector<uint8_t> bytes_;
};
