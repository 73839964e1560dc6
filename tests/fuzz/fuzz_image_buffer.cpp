// Any byte string given as an image file (--image) must be parsed or refused
// without a read outside the buffer, and a parsed record must point inside
// it. The same bytes given as an iPXE boot ROM (--ipxe-image) are accepted
// exactly when they start with the PCI expansion ROM signature, and then
// become the code of a made-up boot ROM header of version 9.9.9.9999; a
// refusal sets EINVAL.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/firmware_image.h"
#include "image/firmware_signed_layout.h"

namespace {

bool inside(const uint8_t *buf, size_t len, const uint8_t *at, size_t n) {
  return at >= buf && static_cast<size_t>(at - buf) <= len && n <= len - static_cast<size_t>(at - buf);
}

void check_ipxe(uint8_t *buf, size_t size) {
  zqupdate_image_t image{};
  errno = 0;
  int rc = init_ipxe_image_from_buffer({buf, size}, &image);
  bool rom = size >= 2 && buf[0] == 0x55 && buf[1] == 0xAA;
  if (rc != 0) {
    if (rom || errno != EINVAL) abort();
    return;
  }
  if (!rom || image.format != IMAGE_FORMAT_UNSIGNED || image.image_code != buf || image.image_code_len != size)
    abort();
  image_header_t h;
  if (!image_get_header(&image, &h) || h.ih_size != IMAGE_HEADER_SIZE || h.ih_code_size != size || h.ih_type != 2)
    abort();
  firmware_version v = get_image_version(&image);
  if (v.a != 9 || v.b != 9 || v.c != 9 || v.d != 9999) abort();
  image_release(&image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A heap copy of exactly the input's size, so the sanitizer sees its end.
  auto *buf = static_cast<uint8_t *>(malloc(size == 0 ? 1 : size));
  if (size != 0) memcpy(buf, data, size);

  zqupdate_image_t image{};
  if (init_image_from_buffer({buf, size}, &image) == 0) {
    if (!inside(buf, size, image.reflash_header, image.reflash_header_len) ||
        !inside(buf, size, image.image_code, image.image_code_len) ||
        !inside(buf, size, image.reflash_trailer, image.reflash_trailer_len))
      abort();
    if (image.format == IMAGE_FORMAT_SIGNED) {
      if (!inside(buf, size, image.cms_header, image.cms_header_len) ||
          !inside(buf, size, image.signature, image.signature_len))
        abort();
      // Lay the image out in the smallest partition it fits.
      std::vector<uint8_t> part(image.image_code_len + image.cms_header_len + image.reflash_header_len +
                                image.reflash_trailer_len + image.signature_len + SIGNED_IMAGE_LAYOUT_OVERHEAD);
      if (signed_image_build_partition(&image, part) != 0) abort();
    }
  }
  check_ipxe(buf, size);
  free(buf);
  return 0;
}
