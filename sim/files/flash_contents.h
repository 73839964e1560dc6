// The bytes of one flash partition. A host directory holds megabytes of
// flash per adapter and a run touches a few partitions of it, so the bytes
// stay in their flash file until something looks at them, and saving
// rewrites only the files whose bytes may have changed.
//
// Reads through a const object only load. Any non-const access (data(),
// operator[], begin(), the vector conversions, assign, resize to a new size)
// may change the bytes; saving then compares them with the file before it
// writes. Keep no pointer from a non-const access across a save.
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
  // `size` bytes that the flash file `rel` below the host directory `base`
  // holds, read when first looked at (host_dir.h: no link followed); a
  // shorter or missing file reads as padded with 0xFF.
  static flash_contents in_file(std::string base, std::string rel, size_t size);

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

  // Persistence (host_file.cpp). A run starts from the bytes as loading
  // left them (mark_start); changed_since_start() tells whether they differ
  // now, comparing bytes rather than trusting the accesses, so that a run
  // that only looked changes nothing.
  void mark_start();
  bool changed_since_start() const;
  // Makes the flash file `rel` below `base` read as these bytes, writing it
  // only when it does not already: a missing file reads as erased flash and a
  // short one as padded, so erased flash needs no file. False with *err.
  bool save_to(const std::string &base, const std::string &rel, std::string *err);

  friend bool operator==(const flash_contents &a, const flash_contents &b) { return a.load() == b.load(); }
  friend bool operator==(const flash_contents &a, const std::vector<uint8_t> &b) { return a.load() == b; }

 private:
  std::vector<uint8_t> &load() const;
  std::vector<uint8_t> &change();
  // Whether the bytes are what the source file (or erased flash) reads as.
  bool reads_as_source() const;

  mutable std::vector<uint8_t> bytes_;
  mutable bool loaded_ = true;
  size_t size_ = 0;        // while not loaded
  std::string base_, rel_;  // the flash file the bytes came from or were saved to; "" rel: erased flash
  bool as_source_ = false;  // the bytes are known to be what that file reads as
  bool touched_ = false;    // a non-const access since mark_start()
  bool start_as_source_ = false;  // at mark_start() the bytes were what the file reads as ...
  uint64_t start_digest_ = 0;     // ... or else had this digest
  // The last comparison with the file, for bytes of this digest: deciding
  // whether to save asks twice, and each answer reads the whole file.
  mutable bool compared_ = false;
  mutable bool compared_same_ = false;
  mutable uint64_t compared_digest_ = 0;
};

}  // namespace sim
