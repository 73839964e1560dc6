// Messages over the test driver's link device, as whole writes and reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kernel_link/link_protocol.h"

namespace sim {

// Writes one message; false with errno.
bool link_send(int fd, uint32_t type, uint32_t id, int32_t status, std::span<const uint8_t> payload);

// Reads one message into `header` and `payload`; 1, 0 when interrupted by
// a signal, -1 with errno.
int link_receive(int fd, zql_header *header, std::vector<uint8_t> *payload);

// A fixed-size text field, NUL-padded and cut to leave its NUL.
template <size_t N>
void put_text(char (&field)[N], const std::string &text) {
  std::string cut = text.substr(0, N - 1);
  std::fill(field, field + N, '\0');
  std::copy(cut.begin(), cut.end(), field);
}

}  // namespace sim
