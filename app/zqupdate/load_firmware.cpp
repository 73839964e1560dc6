#include "load_firmware.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/owned.h"
#include "base/scoped_errno.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

// The whole file in one heap buffer; null with errno.
heap_ptr<uint8_t> read_whole_file(const char *path, size_t *length) {
  sys::os &os = sys::host();
  sys::unique_fd fd(os.open(path, O_RDONLY, 0));
  if (!fd.valid()) return nullptr;
  off_t size = os.lseek(fd.get(), 0, SEEK_END);
  if (size < 0 || os.lseek(fd.get(), 0, SEEK_SET) != 0) return nullptr;
  // One spare byte keeps an empty file a real allocation.
  heap_ptr<uint8_t> buf(static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size) + 1)));
  if (!buf) return nullptr;
  ssize_t got = os.read(fd.get(), buf.get(), static_cast<size_t>(size));
  if (got != size) {
    if (got >= 0) errno = EIO;
    return nullptr;
  }
  *length = static_cast<size_t>(size);
  return buf;
}

}  // namespace

zqupdate_image_t *load_firmware(const char *path, bool ipxe_image) {
  size_t length = 0;
  heap_ptr<uint8_t> buf = read_whole_file(path, &length);
  if (buf) {
    heap_ptr<zqupdate_image_t> image(static_cast<zqupdate_image_t *>(std::calloc(1, sizeof(zqupdate_image_t))));
    if (image) {
      int rc = ipxe_image ? init_ipxe_image_from_buffer({buf.get(), length}, image.get())
                          : init_image_from_buffer({buf.get(), length}, image.get());
      if (rc == 0) {
        // The record points into the buffer and owns it from here (raw_image).
        buf.release();
        return image.release();
      }
      keep_errno keep;
      image_release(image.get());
    }
  }
  if (errno == EINVAL)
    std::fprintf(stderr, zq_text("%1$s: Invalid firmware image\n"), path);
  else
    std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
  return nullptr;
}

void free_firmware(zqupdate_image_t *image) {
  if (!image) return;
  std::free(image->raw_image);
  image_release(image);
  std::free(image);
}
