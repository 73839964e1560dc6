#include "load_firmware.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "sys/os.h"

namespace {

// The whole file in one heap buffer; null with errno.
uint8_t *read_whole_file(const char *path, size_t *length) {
  sys::os &os = sys::host();
  int fd = os.open(path, O_RDONLY, 0);
  if (fd < 0) return nullptr;
  uint8_t *buf = nullptr;
  off_t size = os.lseek(fd, 0, SEEK_END);
  if (size >= 0 && os.lseek(fd, 0, SEEK_SET) == 0) {
    // One spare byte keeps an empty file a real allocation.
    buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size) + 1));
    if (buf) {
      ssize_t got = os.read(fd, buf, static_cast<size_t>(size));
      if (got != size) {
        if (got >= 0) errno = EIO;
        std::free(buf);
        buf = nullptr;
      }
    }
  }
  int saved = errno;
  os.close(fd);
  errno = saved;
  if (buf) *length = static_cast<size_t>(size);
  return buf;
}

}  // namespace

zqupdate_image_t *load_firmware(const char *path, bool ipxe_image) {
  size_t length = 0;
  uint8_t *buf = read_whole_file(path, &length);
  zqupdate_image_t *image = nullptr;
  if (buf) {
    image = static_cast<zqupdate_image_t *>(std::calloc(1, sizeof *image));
    if (image) {
      int rc = ipxe_image ? init_ipxe_image_from_buffer(buf, length, image)
                          : init_image_from_buffer(buf, length, image);
      if (rc == 0) return image;
      int saved = errno;
      image_release(image);
      std::free(image);
      image = nullptr;
      errno = saved;
    }
    int saved = errno;
    std::free(buf);
    errno = saved;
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
