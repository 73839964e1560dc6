// Unsigned reflash image files for demos and tests, made the way the maker's
// tooling lays them out: header, code, CRC-32 trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct image_spec {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint16_t version[4] = {0, 0, 0, 0};
  uint32_t code_size = 1024;
};

std::vector<uint8_t> make_reflash_image(const image_spec &spec);

// Parses the command line's TYPE SUBTYPE VERSION [CODE_SIZE]; false with a
// reason in *err.
bool parse_image_spec(const std::vector<std::string> &args, image_spec *spec, std::string *err);

}  // namespace sim
