// What follows a firmware write on the adapter: the waits around the
// platform, CPLD programming, HXE reset and the adapter reset, each a request
// to the driver.
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "device/zqu_device.h"
#include "device/zqx_ioctl.h"
#include "nv_fwops_steps.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

constexpr unsigned long PLATFORM_WAIT_US = 5000000;
constexpr unsigned long CPLD_SETTLE_US = 1000000;
constexpr unsigned long CPLD_DONE_US = 10000;

// The driver's private request on a socket: the ifreq names the port and
// points at the request record.
int zqx_sock_request(int sock, const zqu_device *dev, zqx_sock_ioctl *rec) {
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::memcpy(ifr.ifr_name, dev->netif_name, sizeof ifr.ifr_name);
  ifr.ifr_data = reinterpret_cast<char *>(rec);
  return sys::host().ioctl(sock, SIOCZQX, &ifr);
}

zqx_sock_ioctl sock_record(uint16_t cmd) {
  zqx_sock_ioctl rec;
  std::memset(&rec, 0, sizeof rec);
  rec.cmd = cmd;
  return rec;
}

// The private reset on ESXi goes through the control device, which names the
// port in the record itself.
int esxi_reset(const zqu_device *dev) {
  sys::unique_fd fd(sys::host().open(ZQX_CONTROL_DEVICE, O_RDWR, 0));
  if (!fd.valid()) return -1;
  zqx_ioctl rec;
  std::memset(&rec, 0, sizeof rec);
  std::memcpy(rec.if_name, dev->netif_name, sizeof rec.if_name);
  rec.cmd = ZQX_RESET_FLAGS;
  rec.u.reset_flags.flags = ETH_RESET_ALL;
  return sys::host().ioctl(fd.get(), SIOCZQX, &rec) < 0 ? -1 : 0;
}

}  // namespace

void mc_wait_ready() { sys::host().sleep_us(PLATFORM_WAIT_US); }

int mc_cpld_program(nv_fw_context *context, progress_fn progress) {
  sys::unique_fd sock(sys::host().socket(AF_INET, SOCK_STREAM, 0));
  if (!sock.valid()) return -1;
  progress(zq_text("Programming CPLD"), 0);
  sys::host().sleep_us(CPLD_SETTLE_US);
  zqx_sock_ioctl rec = sock_record(ZQX_UPDATE_CPLD);
  if (zqx_sock_request(sock.get(), context->dev, &rec) < 0) return -1;
  progress(zq_text("Programming CPLD"), 100);
  sys::host().sleep_us(CPLD_DONE_US);
  return 0;
}

int mc_hxe_reset(nv_fw_context *context, progress_fn progress) {
  sys::unique_fd sock(sys::host().socket(AF_INET, SOCK_STREAM, 0));
  if (!sock.valid()) return -1;
  progress(zq_text("Resetting HXE"), 0);
  zqx_sock_ioctl rec = sock_record(ZQX_HXE_RESET);
  return zqx_sock_request(sock.get(), context->dev, &rec) < 0 ? -1 : 0;
}

int mc_reset(nv_fw_context *context, progress_fn progress) {
  progress(zq_text("Resetting adapter"), 0);
  if (context->dev->run->run_on_esxi) return esxi_reset(context->dev);

  sys::unique_fd sock(sys::host().socket(AF_INET, SOCK_STREAM, 0));
  if (!sock.valid()) return -1;
  ethtool_value reset{ETHTOOL_RESET, ETH_RESET_ALL};
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::memcpy(ifr.ifr_name, context->dev->netif_name, sizeof ifr.ifr_name);
  ifr.ifr_data = reinterpret_cast<char *>(&reset);
  if (sys::host().ioctl(sock.get(), SIOCETHTOOL, &ifr) == 0) return 0;
  // Drivers without the standard reset still take their own request.
  if (errno != EOPNOTSUPP && errno != ENOSYS && errno != ENODEV) return -1;
  zqx_sock_ioctl rec = sock_record(ZQX_RESET_FLAGS);
  rec.u.reset_flags.flags = ETH_RESET_ALL;
  return zqx_sock_request(sock.get(), context->dev, &rec) < 0 ? -1 : 0;
}
