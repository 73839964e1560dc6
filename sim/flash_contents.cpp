#include "flash_contents.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sim {

namespace {

constexpr size_t erased_chunk = 64 * 1024;

// What a flash file holds: its bytes, padded as erased flash to `size`;
// a file that cannot be read is erased flash too, as it always was.
void read_flash_file(const std::string &path, size_t size, std::vector<uint8_t> *out) {
  out->clear();
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      out->resize(size);
      in.read(reinterpret_cast<char *>(out->data()), static_cast<std::streamsize>(size));
      out->resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
  }
  out->resize(size, 0xFF);
}

}  // namespace

flash_contents &flash_contents::operator=(std::vector<uint8_t> bytes) {
  bytes_ = std::move(bytes);
  loaded_ = true;
  source_.clear();
  synced_.clear();
  return *this;
}

flash_contents flash_contents::erased(size_t size) {
  flash_contents c;
  c.loaded_ = false;
  c.size_ = size;
  return c;
}

flash_contents flash_contents::in_file(std::string path, size_t size, bool exact) {
  flash_contents c;
  c.loaded_ = false;
  c.size_ = size;
  if (exact) c.synced_ = path;
  c.source_ = std::move(path);
  return c;
}

std::vector<uint8_t> &flash_contents::load() const {
  if (!loaded_) {
    read_flash_file(source_, size_, &bytes_);
    loaded_ = true;
  }
  return bytes_;
}

std::vector<uint8_t> &flash_contents::change() {
  load();
  source_.clear();
  synced_.clear();
  return bytes_;
}

void flash_contents::resize(size_t count, uint8_t value) {
  if (count != size()) change().resize(count, value);
}

bool flash_contents::save_to(const std::string &path) {
  if (!synced_.empty() && synced_ == path) return true;
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    if (loaded_ || !source_.empty()) {
      const std::vector<uint8_t> &b = load();
      out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    } else {
      // Erased flash nobody looked at is written without being made.
      const std::vector<char> ff(std::min(size_, erased_chunk), static_cast<char>(0xFF));
      for (size_t left = size_; left > 0; left -= std::min(left, ff.size()))
        out.write(ff.data(), static_cast<std::streamsize>(std::min(left, ff.size())));
    }
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return false;
  synced_ = path;
  // Bytes nobody has looked at can come from the new file from now on.
  if (!loaded_) source_ = path;
  return true;
}

}  // namespace sim
