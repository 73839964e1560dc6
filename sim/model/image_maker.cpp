/*
 * Builds an unsigned reflash image in memory from an image_spec: the encoded header, code_size
 * bytes of a fixed pattern, then a trailer holding the CRC-32 of header and code. parse_image_spec
 * turns the command-line words into such a spec, checking ranges as it goes. A spec whose optional
 * code size is absent keeps its default.
 */
#include "model/image_maker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/utils.h"
#include "image/firmware_image.h"

namespace sim {

namespace {

bool parse_number(const std::string &text, uint32_t *out) {
  if (text.empty()) return false;
  char *end;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // Rejects empty or trailing text, overflow, values above 32 bits and a leading minus, which
  // strtoull would otherwise wrap. Base 0 also accepts "0x0100" and octal "010" (8).
  if (*end || errno || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::vector<uint8_t> make_reflash_image(const image_spec &spec) {
  image_header_t h{};
  h.ih_magic = IMAGE_HEADER_MAGIC;
  h.ih_version = IMAGE_HEADER_VERSION;
  h.ih_type = spec.type;
  h.ih_subtype = spec.subtype;
  h.ih_code_size = spec.code_size;
  h.ih_size = IMAGE_HEADER_SIZE;
  h.ih_code_version_a = spec.version[0];
  h.ih_code_version_b = spec.version[1];
  h.ih_code_version_c = spec.version[2];
  h.ih_code_version_d = spec.version[3];
  std::vector<uint8_t> out(IMAGE_HEADER_SIZE + spec.code_size + IMAGE_TRAILER_SIZE);
  image_header_encode(h, out.data());
  // A recognisable, non-erased pattern, so a written image shows in flash.
  for (uint32_t i = 0; i < spec.code_size; ++i) out[IMAGE_HEADER_SIZE + i] = static_cast<uint8_t>(i * 13 + 7);
  size_t covered = IMAGE_HEADER_SIZE + spec.code_size;
  // The CRC covers the header and code but not the trailer itself, and starts from seed 0.
  image_trailer_encode({crc32_partial({out.data(), covered}, 0)}, out.data() + covered);
  return out;
}

bool parse_image_spec(const std::vector<std::string> &args, image_spec *spec, std::string *err) {
  if (args.size() < 3 || args.size() > 4) {
    *err = "--make-image needs FILE TYPE SUBTYPE VERSION [CODE_SIZE]";
    return false;
  }
  if (!parse_number(args[0], &spec->type) || !parse_number(args[1], &spec->subtype)) {
    *err = "bad image type or subtype";
    return false;
  }
  unsigned v[4];
  char tail;
  // A fifth conversion means text follows the four numbers, so exactly four matches are required;
  // each part must fit in 16 bits.
  if (std::sscanf(args[2].c_str(), "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 || v[0] > 0xFFFF ||
      v[1] > 0xFFFF || v[2] > 0xFFFF || v[3] > 0xFFFF) {
    *err = "bad version " + args[2] + " (want a.b.c.d)";
    return false;
  }
  for (int i = 0; i < 4; ++i) spec->version[i] = static_cast<uint16_t>(v[i]);
  // Images larger than any partition are of no use and would only fill the disk.
  if (args.size() == 4 && (!parse_number(args[3], &spec->code_size) || spec->code_size > (64u << 20))) {
    *err = "bad code size " + args[3];
    return false;
  }
  return true;
}

}  // namespace sim
