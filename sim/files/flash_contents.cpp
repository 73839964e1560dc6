#include "files/flash_contents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/host_dir.h"

namespace sim {

namespace {

constexpr size_t erased_chunk = 64 * 1024;

// What a flash file holds: its bytes, padded as erased flash to `size`; a
// file that is missing or cannot be read is erased flash too (loading the
// host refused a file that is not a regular one).
void read_flash_file(const std::string &base, const std::string &rel, size_t size, std::vector<uint8_t> *out) {
  out->assign(size, 0xFF);
  if (rel.empty()) return;
  std::string err;
  real_fd fd(open_below(base, rel, "a flash file", &err));
  size_t got = 0;
  while (fd.valid() && got < size) {
    ssize_t n = ::read(fd.get(), out->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  std::fill(out->begin() + static_cast<long>(got), out->end(), 0xFF);
}

bool all_erased(const std::vector<uint8_t> &bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

// Enough to tell a run's change from none; not a defence against anyone.
uint64_t digest(const std::vector<uint8_t> &bytes) {
  uint64_t h = 0xcbf29ce484222325ull ^ bytes.size();
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

}  // namespace

flash_contents &flash_contents::operator=(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  loaded_ = true;
  as_source_ = false;
  touched_ = true;
  return *this;
}

flash_contents flash_contents::erased(size_t size) {
  flash_contents c;
  c.loaded_ = false;
  c.size_ = size;
  c.as_source_ = true;
  return c;
}

flash_contents flash_contents::in_file(std::string base, std::string rel, size_t size) {
  flash_contents c = erased(size);
  c.base_ = std::move(base);
  c.rel_ = std::move(rel);
  return c;
}

std::vector<uint8_t> &flash_contents::load() const {
  if (!loaded_) {
    read_flash_file(base_, rel_, size_, &bytes_);
    loaded_ = true;
  }
  return bytes_;
}

std::vector<uint8_t> &flash_contents::change() {
  load();
  as_source_ = false;
  touched_ = true;
  return bytes_;
}

void flash_contents::resize(size_t count, uint8_t value) {
  if (count != size()) change().resize(count, value);
}

bool flash_contents::reads_as_source() const {
  if (as_source_) return true;
  if (rel_.empty()) return all_erased(bytes_);
  const uint64_t now = digest(bytes_);
  if (compared_ && compared_digest_ == now) return compared_same_;
  std::vector<uint8_t> on_disk;
  read_flash_file(base_, rel_, bytes_.size(), &on_disk);
  compared_ = true, compared_digest_ = now, compared_same_ = on_disk == bytes_;
  return compared_same_;
}

void flash_contents::mark_start() {
  touched_ = false;
  start_as_source_ = as_source_;
  if (!as_source_) start_digest_ = digest(load());
}

bool flash_contents::changed_since_start() const {
  if (!touched_) return false;
  if (start_as_source_) return !reads_as_source();
  return digest(bytes_) != start_digest_;
}

bool flash_contents::save_to(const std::string &base, const std::string &rel, std::string *err) {
  err->clear();
  const bool same_file = base == base_ && rel == rel_;
  if (same_file && reads_as_source()) {
    as_source_ = true;
    return true;
  }
  bool erased_bytes = loaded_ ? all_erased(bytes_) : rel_.empty();
  if (erased_bytes) {
    struct ::stat st;
    int there = stat_below(base, rel, &st, err);
    if (there < 0) return false;
    if (there == 0) {
      // A missing file reads as erased flash: nothing to write.
      base_ = base, rel_ = rel, as_source_ = true;
      if (!loaded_) size_ = size();
      return true;
    }
  }
  bool ok;
  if (!loaded_ && rel_.empty()) {
    // Erased flash nobody looked at is written without being made.
    const size_t total = size_;
    ok = write_below(base, rel, [total](int fd) {
      const std::vector<uint8_t> ff(std::min(total, erased_chunk), 0xFF);
      for (size_t left = total; left > 0; left -= std::min(left, ff.size()))
        if (!write_all(fd, std::as_bytes(std::span(ff).first(std::min(left, ff.size()))))) return false;
      return true;
    }, err);
  } else {
    const std::vector<uint8_t> &b = load();
    ok = write_below(base, rel, std::as_bytes(std::span(b)), err);
  }
  if (!ok) return false;
  // Bytes nobody has looked at can come from the new file from now on.
  base_ = base, rel_ = rel, as_source_ = true, compared_ = false;
  return true;
}

}  // namespace sim
