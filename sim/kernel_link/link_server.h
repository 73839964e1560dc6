// The driver's requests answered from zqsim's models: each is played on
// the simulated kernel as the call the driver stands in for (the private
// ioctl on a socket or the control device, the ethtool reset, a driver
// attribute written, an MTD device read, written, erased or closed), so the
// answer is the one zqsim gives the tools itself.
#pragma once

#include <csignal>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "kernel/kernel.h"
#include "kernel_link/link_protocol.h"

namespace sim {

class link_server {
 public:
  link_server(kernel &k, int link_fd) : k_(k), link_(link_fd) {}
  ~link_server();

  // Serves until *stop is set (by a signal that interrupts the wait) or the
  // link fails; true when stopped.
  bool serve(const volatile std::sig_atomic_t *stop);

  // The answer to one request: its status (0 or minus an errno value) and
  // payload.
  int32_t answer(const zql_header &h, std::span<const uint8_t> in, std::vector<uint8_t> *out);

 private:
  int32_t private_ioctl(std::span<const uint8_t> in, std::vector<uint8_t> *out);
  int32_t control_ioctl(std::span<const uint8_t> in, std::vector<uint8_t> *out);
  int32_t ethtool_reset(std::span<const uint8_t> in, std::vector<uint8_t> *out);
  int32_t sysfs_write(std::span<const uint8_t> in, std::vector<uint8_t> *out);
  int32_t mtd_io(uint32_t type, std::span<const uint8_t> in, std::vector<uint8_t> *out);
  int socket_fd();
  int mtd_fd(uint32_t index);

  kernel &k_;
  int link_;
  int sock_ = -1;
  int control_ = -1;
  std::map<uint32_t, int> mtds_;  // device number: the open device
};

}  // namespace sim
