#include "load_firmware.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errno_text.h"
#include "base/messages.h"
#include "base/owned.h"
#include "base/scoped_errno.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

// Why a file is not loaded: a failed call's errno (EINVAL from the parse
// says the image is invalid), or a refusal of the file for what it is,
// worded by a format taking the path, its size and the largest an image
// may be.
struct load_failure {
  int err = 0;
  const char *refusal = nullptr;
  intmax_t size = 0;
};

load_failure system_failure(int err) { return {err}; }

// What a path is when it is no regular file, as its refusal words it.
load_failure not_a_file(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return {0, zq_text_noop("%1$s: Is a directory, not a firmware image file\n")};
    case S_IFIFO: return {0, zq_text_noop("%1$s: Is a pipe or FIFO, not a firmware image file\n")};
    case S_IFSOCK: return {0, zq_text_noop("%1$s: Is a socket, not a firmware image file\n")};
    case S_IFCHR: return {0, zq_text_noop("%1$s: Is a character device, not a firmware image file\n")};
    case S_IFBLK: return {0, zq_text_noop("%1$s: Is a block device, not a firmware image file\n")};
    default: return {0, zq_text_noop("%1$s: Is not a regular file, so not a firmware image file\n")};
  }
}

load_failure too_large(off_t size) {
  return {0, zq_text_noop("%1$s: Is %2$jd bytes long, more than any firmware image (at most %3$zu bytes)\n"),
          static_cast<intmax_t>(size)};
}

// The whole file in one heap buffer, or null with *failure. What the path
// is, is asked before it is opened, since opening a FIFO or a device can
// wait or act on it; the descriptor is asked again, for the file it opened.
heap_ptr<uint8_t> read_image_file(const char *path, size_t *length, load_failure *failure) {
  sys::os &os = sys::host();
  struct stat st;
  if (os.stat(path, &st) != 0) return *failure = system_failure(errno), nullptr;
  if (!S_ISREG(st.st_mode)) return *failure = not_a_file(st.st_mode), nullptr;
  sys::unique_fd fd(os.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!fd.valid() || os.fstat(fd.get(), &st) != 0) return *failure = system_failure(errno), nullptr;
  if (!S_ISREG(st.st_mode)) return *failure = not_a_file(st.st_mode), nullptr;
  if (st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > IMAGE_FILE_MAX_SIZE)
    return *failure = too_large(st.st_size), nullptr;
  auto size = static_cast<size_t>(st.st_size);
  // One spare byte keeps an empty file a real allocation.
  heap_ptr<uint8_t> buf(static_cast<uint8_t *>(std::malloc(size + 1)));
  if (!buf) return *failure = system_failure(ENOMEM), nullptr;
  // A file that shrank since fstat reads short: that is a failure too.
  ssize_t got = os.read(fd.get(), buf.get(), size);
  if (got < 0 || static_cast<size_t>(got) != size)
    return *failure = system_failure(got < 0 ? errno : EIO), nullptr;
  *length = size;
  return buf;
}

// Says on standard error why the file is not loaded, and gives the same in
// fixed English, without the line end.
std::string report(const char *path, const load_failure &f) {
  if (f.refusal) {
    std::fprintf(stderr, zq_text(f.refusal), path, f.size, IMAGE_FILE_MAX_SIZE);
    int n = std::snprintf(nullptr, 0, f.refusal, path, f.size, IMAGE_FILE_MAX_SIZE);
    std::string english(static_cast<size_t>(std::max(n, 1)), '\0');
    std::snprintf(english.data(), english.size() + 1, f.refusal, path, f.size, IMAGE_FILE_MAX_SIZE);
    english.pop_back();  // the line end
    return english;
  }
  if (f.err == EINVAL) {
    std::fprintf(stderr, zq_text("%1$s: Invalid firmware image\n"), path);
    return std::string(path) + ": Invalid firmware image";
  }
  std::fprintf(stderr, "%s: %s\n", path, std::strerror(f.err));
  return std::string(path) + ": " + errno_description(f.err);
}

}  // namespace

zqupdate_image_t *load_firmware(const char *path, bool ipxe_image, std::string *failure) {
  size_t length = 0;
  load_failure why;
  heap_ptr<uint8_t> buf = read_image_file(path, &length, &why);
  if (buf) {
    heap_ptr<zqupdate_image_t> image(static_cast<zqupdate_image_t *>(std::calloc(1, sizeof(zqupdate_image_t))));
    if (!image) {
      why = system_failure(ENOMEM);
    } else {
      int rc = ipxe_image ? init_ipxe_image_from_buffer({buf.get(), length}, image.get())
                          : init_image_from_buffer({buf.get(), length}, image.get());
      if (rc == 0) {
        // The record points into the buffer and owns it from here (raw_image).
        buf.release();
        return image.release();
      }
      why = system_failure(errno);
      keep_errno keep;
      image_release(image.get());
    }
  }
  std::string english = report(path, why);
  if (failure) *failure = std::move(english);
  errno = why.err;
  return nullptr;
}

void free_firmware(zqupdate_image_t *image) {
  if (!image) return;
  std::free(image->raw_image);
  image_release(image);
  std::free(image);
}
