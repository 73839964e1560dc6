/*
 * Turns each request read from the link into the matching call on the simulated kernel k_, and
 * sends back its status and payload. serve() loops over link_receive, and answer() dispatches on
 * the message type. Each handler checks the payload's layout before it rebuilds the tools' own
 * arguments. The socket, the control device and each MTD device are opened at first need, kept for
 * later requests and closed by the destructor. An MTD sync request closes its device early.
 */
#include "kernel_link/link_server.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/zqx_ioctl.h"
#include "kernel/mtd_devices.h"
#include "kernel_link/link_messages.h"

namespace sim {

namespace {

// answer() clears errno first, so a failure that sets no errno still reports -EIO rather than 0.
int32_t failed() { return -static_cast<int32_t>(errno ? errno : EIO); }

// The 16-byte name field may lack a NUL; strnlen keeps the name within the field.
std::string name_at(std::span<const uint8_t> in) {
  const char *raw = reinterpret_cast<const char *>(in.data());
  return std::string(raw, strnlen(raw, 16));
}

}  // namespace

link_server::~link_server() {
  for (auto &[index, fd] : mtds_) k_.close(fd);
  if (sock_ >= 0) k_.close(sock_);
  if (control_ >= 0) k_.close(control_);
}

int link_server::socket_fd() {
  // One socket serves every interface's requests; it is made at first use.
  if (sock_ < 0) sock_ = k_.socket(AF_INET, SOCK_STREAM, 0);
  return sock_;
}

int link_server::mtd_fd(uint32_t index) {
  auto it = mtds_.find(index);
  if (it != mtds_.end()) return it->second;
  // A failed open is not cached, so the next request for that device tries again.
  int fd = k_.open_mtd_device(index, O_RDWR);
  if (fd >= 0) mtds_[index] = fd;
  return fd;
}

// The record as the tools' socket envelope holds it, behind an ifreq that
// names the interface.
int32_t link_server::private_ioctl(std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  // Layout: a 16-byte interface name, then the 1036-byte socket record, 1052 bytes in all.
  if (in.size() != 16 + ZQL_SOCK_RECORD) return -EINVAL;
  out->assign(in.begin() + 16, in.end());
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, in.data(), sizeof ifr.ifr_name);
  // The record is copied into out and the ioctl writes its answer there, so out is already the
  // reply.
  ifr.ifr_data = reinterpret_cast<char *>(out->data());
  int fd = socket_fd();
  if (fd < 0 || k_.ioctl(fd, SIOCZQX, &ifr) < 0) return failed();
  return 0;
}

int32_t link_server::control_ioctl(std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  if (in.size() != ZQL_CONTROL_RECORD) return -EINVAL;
  if (control_ < 0) control_ = k_.open_control_device();
  if (control_ < 0) return failed();
  out->assign(in.begin(), in.end());
  // The control record names its interface itself, so it is passed as it came.
  if (k_.ioctl(control_, SIOCZQX, out->data()) < 0) return failed();
  return 0;
}

int32_t link_server::ethtool_reset(std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  if (in.size() != 16 + 4) return -EINVAL;
  // The request's flags go in data; the reply is whatever data holds after the call.
  ethtool_value value{ETHTOOL_RESET, 0};
  std::memcpy(&value.data, in.data() + 16, 4);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, in.data(), sizeof ifr.ifr_name);
  ifr.ifr_data = reinterpret_cast<char *>(&value);
  int fd = socket_fd();
  if (fd < 0 || k_.ioctl(fd, SIOCETHTOOL, &ifr) < 0) return failed();
  out->resize(4);
  std::memcpy(out->data(), &value.data, 4);
  return 0;
}

int32_t link_server::sysfs_write(std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  // Layout: a 16-byte name, a 32-byte attribute, then the bytes to write from offset 48. For
  // example, name "eth0" and attribute "phy_flash_cfg" give
  // "/sys/class/net/eth0/device/phy_flash_cfg".
  if (in.size() < 48) return -EINVAL;
  const char *attr = reinterpret_cast<const char *>(in.data() + 16);
  std::string path = "/sys/class/net/" + name_at(in) + "/device/" + std::string(attr, strnlen(attr, 32));
  int fd = k_.open(path.c_str(), O_WRONLY, 0);
  if (fd < 0) return failed();
  ssize_t n = k_.write(fd, in.data() + 48, in.size() - 48);
  // The status is taken before close, which could change errno.
  int32_t status = n < 0 ? failed() : 0;
  k_.close(fd);
  if (n < 0) return status;
  uint32_t written = static_cast<uint32_t>(n);
  out->resize(4);
  std::memcpy(out->data(), &written, 4);
  return 0;
}

int32_t link_server::mtd_io(uint32_t type, std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  zql_mtd_io io;
  if (in.size() < sizeof io) return -EINVAL;
  std::memcpy(&io, in.data(), sizeof io);
  if (type == ZQL_MTD_SYNC) {
    // A writer closed the device: the driver finishes the update.
    auto it = mtds_.find(io.index);
    // A device that was never opened has no update to finish.
    if (it == mtds_.end()) return 0;
    int rc = k_.close(it->second);
    mtds_.erase(it);
    return rc < 0 ? failed() : 0;
  }
  int fd = mtd_fd(io.index);
  if (fd < 0) return failed();
  if (type == ZQL_MTD_ERASE) {
    // The erase record holds the start offset, then the length.
    uint32_t rec[2] = {static_cast<uint32_t>(io.offset), io.length};
    return k_.ioctl(fd, mtd_memerase, rec) < 0 ? failed() : 0;
  }
  if (k_.lseek(fd, static_cast<off_t>(io.offset), SEEK_SET) < 0) return failed();
  if (type == ZQL_MTD_READ) {
    // The read is capped at ZQL_MAX_DATA so the reply fits one message, then cut to the bytes
    // actually read.
    out->resize(std::min<size_t>(io.length, ZQL_MAX_DATA));
    ssize_t n = k_.read(fd, out->data(), out->size());
    if (n < 0) return failed();
    out->resize(static_cast<size_t>(n));
    return 0;
  }
  std::span<const uint8_t> data = in.subspan(sizeof io);
  // The bytes after the header must number exactly io.length.
  if (data.size() != io.length) return -EINVAL;
  ssize_t n = k_.write(fd, data.data(), data.size());
  if (n < 0) return failed();
  uint32_t written = static_cast<uint32_t>(n);
  out->resize(4);
  std::memcpy(out->data(), &written, 4);
  return 0;
}

int32_t link_server::answer(const zql_header &h, std::span<const uint8_t> in, std::vector<uint8_t> *out) {
  out->clear();
  errno = 0;
  switch (h.type) {
    case ZQL_PRIVATE: return private_ioctl(in, out);
    case ZQL_CONTROL: return control_ioctl(in, out);
    case ZQL_ETHTOOL_RESET: return ethtool_reset(in, out);
    case ZQL_SYSFS_WRITE: return sysfs_write(in, out);
    case ZQL_MTD_READ:
    case ZQL_MTD_WRITE:
    case ZQL_MTD_ERASE:
    case ZQL_MTD_SYNC: return mtd_io(h.type, in, out);
    // An unknown type is answered with -EINVAL and does not end the loop.
    default: return -EINVAL;
  }
}

bool link_server::serve(const volatile std::sig_atomic_t *stop) {
  zql_header h;
  std::vector<uint8_t> in, out;
  while (!*stop) {
    int got = link_receive(link_, &h, &in);
    if (got < 0) return false;
    // The wait was interrupted by a signal, so loop back to check *stop.
    if (got == 0) continue;
    int32_t status = answer(h, in, &out);
    // The reply carries the request's id. A failed send ends serving, with errno set.
    if (!link_send(link_, ZQL_REPLY, h.id, status, out)) return false;
  }
  return true;
}

}  // namespace sim
