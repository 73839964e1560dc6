// The bytes of one flash partition. A host directory holds megabytes of
// flash per adapter and a run touches a few partitions of it, so the bytes
// stay in their flash file until something looks at them, and saving
// rewrites only the files whose bytes may have changed.
//
// Reads through a const object only load. Any non-const access (data(),
// operator[], begin(), the vector conversions, assign, resize to a new size)
// counts as a change, whether or not a byte is then written: a change noticed
// needlessly costs one file write, one missed would lose data. Keep no
// pointer from a non-const access across a save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class flash_contents {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using iterator = uint8_t *;
  using const_iterator = const uint8_t *;
  using reference = uint8_t &;
  using const_reference = const uint8_t &;

  flash_contents() = default;
  flash_contents(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}  // NOLINT: a vector is its bytes
  flash_contents &operator=(std::vector<uint8_t> bytes);

  // `size` bytes of erased flash (0xFF), made when first looked at.
  static flash_contents erased(size_t size);
  // `size` bytes that the flash file `path` holds, read when first looked
  // at; a shorter or missing file reads as padded with 0xFF. `exact`: the
  // file holds exactly `size` bytes, so a save to `path` may skip it.
  static flash_contents in_file(std::string path, size_t size, bool exact);

  size_t size() const { return loaded_ ? bytes_.size() : size_; }
  bool empty() const { return size() == 0; }
  // Whether the bytes have been read or made (for tests of the loading).
  bool loaded() const { return loaded_; }

  const uint8_t *data() const { return load().data(); }
  uint8_t *data() { return change().data(); }
  const uint8_t &operator[](size_t i) const { return load()[i]; }
  uint8_t &operator[](size_t i) { return change()[i]; }
  const uint8_t *begin() const { return data(); }
  const uint8_t *end() const { return data() + size(); }
  uint8_t *begin() { return data(); }
  uint8_t *end() { return data() + size(); }

  const std::vector<uint8_t> &bytes() const { return load(); }
  std::vector<uint8_t> &bytes() { return change(); }
  operator const std::vector<uint8_t> &() const { return load(); }  // NOLINT: read as the vector it was
  operator std::vector<uint8_t> &() { return change(); }             // NOLINT

  void assign(size_t count, uint8_t value) { change().assign(count, value); }
  template <typename It>
  void assign(It first, It last) {
    change().assign(first, last);
  }
  // Growing or shrinking is a change; resizing to the current size is not.
  void resize(size_t count, uint8_t value = 0);

  // Persistence (host_file.cpp). Writes the bytes to `path` (through a
  // temporary file renamed over it) unless that file is known to hold them
  // already; afterwards it does. False when the file cannot be written.
  bool save_to(const std::string &path);

  friend bool operator==(const flash_contents &a, const flash_contents &b) { return a.load() == b.load(); }
  friend bool operator==(const flash_contents &a, const std::vector<uint8_t> &b) { return a.load() == b; }

 private:
  std::vector<uint8_t> &load() const;
  std::vector<uint8_t> &change();

  mutable std::vector<uint8_t> bytes_;
  mutable bool loaded_ = true;
  size_t size_ = 0;     // while not loaded
  std::string source_;  // while not loaded: the file to read ("" for erased flash)
  std::string synced_;  // a file known to hold exactly these bytes, or ""
};

}  // namespace sim
