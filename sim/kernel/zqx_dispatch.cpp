// The driver's private ioctl: its two envelopes (the control device names
// the interface in the record, a socket in the ifreq) lead to one command
// dispatch. Device ids are answered from the model, MCDI requests by the
// adapter's controller (mcdi_controller.cpp), resets, CPLD programming and
// HXE reset in controller_resets.cpp; the others answer EOPNOTSUPP as a
// driver without them would.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/errno_names.h"
#include "kernel/kernel.h"
#include "kernel/netdev.h"

namespace sim {

int kernel::zqx_socket(const std::string &name, void *data) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  if (dev.i) {  // another driver, or a VLAN device, has no such ioctl
    errno = EOPNOTSUPP;
    return -1;
  }
  uint8_t rec[sizeof(zqx_sock_ioctl)];
  std::memcpy(rec, data, sizeof rec);
  uint16_t cmd;
  std::memcpy(&cmd, rec + offsetof(zqx_sock_ioctl, cmd), sizeof cmd);
  int rc = zqx_command(name, cmd, rec + offsetof(zqx_sock_ioctl, u));
  if (rc == 0) std::memcpy(data, rec, sizeof rec);
  return rc;
}

int kernel::zqx_control(void *arg) {
  uint8_t rec[sizeof(zqx_ioctl)];
  std::memcpy(rec, arg, sizeof rec);
  std::string name;
  bool named = ifreq_name(reinterpret_cast<const char *>(rec + offsetof(zqx_ioctl, if_name)), &name);
  uint16_t cmd;
  std::memcpy(&cmd, rec + offsetof(zqx_ioctl, cmd), sizeof cmd);
  char sub[16];
  std::snprintf(sub, sizeof sub, "0x%x", cmd);
  std::string shown = named ? name : printable_name({reinterpret_cast<const char *>(rec), 16});
  std::string request_sub = std::string("0x89f3:") + sub;
  if (named ? inject("ioctl", {name + ":" + request_sub, name + ":0x89f3", request_sub, "0x89f3"})
            : inject("ioctl", {request_sub, "0x89f3"}))
    return -1;
  std::string what = std::string("SIOCZQX ") + sub + " " + shown + " control";
  netdev dev;
  int rc;
  if (!named || !index_.find_netdev(h_, name, &dev) || !dev.p || dev.i) {
    errno = ENODEV;
    rc = -1;
  } else {
    rc = zqx_command(name, cmd, rec + offsetof(zqx_ioctl, u));
  }
  if (rc < 0) {
    int err = errno;
    log_.add("ioctl", what + " " + errno_name(err));
    errno = err;
    return -1;
  }
  log_.add("ioctl", what);
  std::memcpy(arg, rec, sizeof rec);
  return rc;
}

int kernel::zqx_command(const std::string &name, uint16_t cmd, uint8_t *payload) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  if (cmd == ZQX_MCDI_REQUEST || cmd == ZQX_MCDI_REQUEST2) {
    if (!h_.driver_mcdi) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return mcdi_request(name, cmd == ZQX_MCDI_REQUEST ? 1 : 2, payload);
  }
  if (cmd == ZQX_RESET_FLAGS || cmd == ZQX_UPDATE_CPLD || cmd == ZQX_HXE_RESET) return zqx_action(name, cmd, payload);
  if (cmd != ZQX_DEVICE_IDS) {
    errno = EOPNOTSUPP;
    return -1;
  }
  zqx_device_ids ids;
  std::memset(&ids, 0, sizeof ids);
  ids.vendor_id = dev.a->vendor_id;
  ids.device_id = dev.a->device_id;
  ids.subsys_vendor_id = dev.a->subsys_vendor_id;
  ids.subsys_device_id = dev.a->subsys_device_id;
  ids.phy_type = static_cast<uint32_t>(dev.p->phy_type);
  ids.port_num = static_cast<uint8_t>(dev.p->function);
  std::memcpy(ids.perm_addr, dev.p->mac.data(), sizeof ids.perm_addr);
  std::memcpy(payload, &ids, sizeof ids);
  return 0;
}

}  // namespace sim
