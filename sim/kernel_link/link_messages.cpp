/*
 * Frames link messages. link_send packs the header and payload into one buffer written at once;
 * link_receive takes one whole message per read and checks it against its header.
 */
#include "kernel_link/link_messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool link_send(int fd, uint32_t type, uint32_t id, int32_t status, std::span<const uint8_t> payload) {
  std::vector<uint8_t> msg(sizeof(zql_header) + payload.size());
  zql_header h{type, id, static_cast<uint32_t>(payload.size()), status};
  std::memcpy(msg.data(), &h, sizeof h);
  if (!payload.empty()) std::memcpy(msg.data() + sizeof h, payload.data(), payload.size());
  // A message must go in a single write, so a short write is reported as EIO.
  ssize_t n = ::write(fd, msg.data(), msg.size());
  if (n == static_cast<ssize_t>(msg.size())) return true;
  if (n >= 0) errno = EIO;
  return false;
}

int link_receive(int fd, zql_header *header, std::vector<uint8_t> *payload) {
  // Sized for the largest message, so one read takes any message whole.
  std::vector<uint8_t> buf(sizeof(zql_header) + ZQL_MAX_PAYLOAD);
  ssize_t n = ::read(fd, buf.data(), buf.size());
  // EINTR gives 0, not an error, so serve() can check its stop flag again.
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (static_cast<size_t>(n) < sizeof(zql_header)) {
    errno = EPROTO;
    return -1;
  }
  std::memcpy(header, buf.data(), sizeof *header);
  // The header's length must equal the bytes after it: 28 bytes read after the 16-byte header
  // needs a length of 12.
  if (header->length != static_cast<size_t>(n) - sizeof(zql_header)) {
    errno = EPROTO;
    return -1;
  }
  payload->assign(buf.begin() + sizeof(zql_header), buf.begin() + n);
  return 1;
}

}  // namespace sim
