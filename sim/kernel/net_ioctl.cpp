// Network ioctls on a socket or an ESXi interface device: the ethtool
// driver information, hardware address and interface flags, and the
// driver's private ioctl in its socket envelope.
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/errno_names.h"
#include "kernel/kernel.h"
#include "kernel/netdev.h"

namespace sim {

namespace {

std::string hex(unsigned long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%lx", v);
  return buf;
}

const char *request_name(unsigned long request) {
  switch (request) {
    case SIOCETHTOOL: return "SIOCETHTOOL";
    case SIOCGIFHWADDR: return "SIOCGIFHWADDR";
    case SIOCGIFFLAGS: return "SIOCGIFFLAGS";
    case SIOCSIFFLAGS: return "SIOCSIFFLAGS";
    case SIOCZQX: return "SIOCZQX";
    default: return nullptr;
  }
}

void copy_text(char *dst, size_t size, const std::string &src) {
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(size - 1, src.size()));
}

}  // namespace

int kernel::net_ioctl(unsigned long request, void *arg, bool) {
  const char *name = request_name(request);
  if (!name) {
    if (inject("ioctl", {hex(request)})) return -1;
    errno = ENOTTY;
    return -1;
  }
  struct ifreq ifr;
  std::memcpy(&ifr, arg, sizeof ifr);
  std::string ifname;
  bool named = ifreq_name(ifr.ifr_name, &ifname);
  std::string shown = named ? ifname : printable_name(ifr.ifr_name);

  // The sub-command (ethtool command or private command word) sits behind
  // the data pointer.
  std::string sub;
  if ((request == SIOCETHTOOL || request == SIOCZQX) && ifr.ifr_data) {
    uint32_t cmd32 = 0;
    uint16_t cmd16 = 0;
    if (request == SIOCETHTOOL) std::memcpy(&cmd32, ifr.ifr_data, sizeof cmd32);
    else std::memcpy(&cmd16, ifr.ifr_data, sizeof cmd16);
    sub = hex(request == SIOCETHTOOL ? cmd32 : cmd16);
  }
  // Targets from the most specific: "eth0:0x8946:0x3", "eth0:0x8946",
  // "0x8946:0x3", "0x8946".
  std::string request_sub = sub.empty() ? hex(request) : hex(request) + ":" + sub;
  std::string on_if = named ? ifname + ":" : std::string();
  const fault *flt = named ? fire("ioctl", {on_if + request_sub, on_if + hex(request), request_sub, hex(request)})
                           : fire("ioctl", {request_sub, hex(request)});
  if (flt && !flt->reshapes()) {
    errno = flt->error;
    return -1;
  }

  std::string what = std::string(name) + (sub.empty() ? "" : " " + sub) + " " + shown;
  auto done = [&](int rc, int err) {
    if (rc < 0) {
      log_.add("ioctl", what + " " + errno_name(err));
      errno = err;
      return -1;
    }
    log_.add("ioctl", what);
    return rc;
  };

  netdev dev;
  if (!named || !index_.find_netdev(h_, ifname, &dev)) return done(-1, ENODEV);

  switch (request) {
    case SIOCETHTOOL: {
      int rc = ethtool(ifname, ifr.ifr_data, flt);
      return done(rc, rc < 0 ? errno : 0);
    }
    case SIOCZQX: {
      int rc = zqx_socket(ifname, ifr.ifr_data);
      return done(rc, rc < 0 ? errno : 0);
    }
    case SIOCGIFHWADDR: {
      const auto &mac = dev.i ? dev.i->mac : dev.p->mac;
      ifr.ifr_hwaddr.sa_family = (dev.i && dev.i->kind == iface_kind::no_ethtool) ? ARPHRD_LOOPBACK : ARPHRD_ETHER;
      std::memset(ifr.ifr_hwaddr.sa_data, 0, sizeof ifr.ifr_hwaddr.sa_data);
      std::memcpy(ifr.ifr_hwaddr.sa_data, mac.data(), mac.size());
      std::memcpy(arg, &ifr, sizeof ifr);
      return done(0, 0);
    }
    case SIOCGIFFLAGS: {
      ifr.ifr_flags = static_cast<short>(dev.i ? dev.i->flags : dev.p->flags);
      std::memcpy(arg, &ifr, sizeof ifr);
      return done(0, 0);
    }
    case SIOCSIFFLAGS: {
      if (h_.euid != 0) return done(-1, EPERM);
      unsigned &flags = dev.i ? dev.i->flags : dev.p->flags;
      unsigned old = flags;
      // The link follows the administrative state here: no cable is ever pulled.
      unsigned next = static_cast<unsigned short>(ifr.ifr_flags);
      next = (next & IFF_UP) ? (next | IFF_RUNNING) : (next & ~static_cast<unsigned>(IFF_RUNNING));
      flags = next;
      note_change();
      done(0, 0);
      std::string change;
      if (((old ^ next) & IFF_UP) && dev.a) {
        // The driver stops or starts the port, and the controller with it.
        uint64_t took = device_costs_of(*dev.a).link_change;
        time_.work(took);
        time_.least(took);
      }
      if ((old ^ next) & IFF_UP) change = (next & IFF_UP) ? "up" : "down";
      else change = "flags " + hex(old) + " -> " + hex(next);
      log_.add("ifflags", ifname + " " + change);
      return 0;
    }
  }
  return done(-1, ENOTTY);
}

// `shape`, when given, is a fault that changes the driver information's answer.
int kernel::ethtool(const std::string &name, void *data, const fault *shape) {
  netdev dev;
  index_.find_netdev(h_, name, &dev);
  if (dev.i && dev.i->kind == iface_kind::no_ethtool) {
    errno = EOPNOTSUPP;
    return -1;
  }
  uint32_t cmd = 0;
  std::memcpy(&cmd, data, sizeof cmd);
  if (cmd == ETHTOOL_RESET) return ethtool_reset(name, data);
  if (cmd != ETHTOOL_GDRVINFO) {
    errno = EOPNOTSUPP;
    return -1;
  }
  ethtool_drvinfo info;
  std::memset(&info, 0, sizeof info);
  info.cmd = cmd;
  if (dev.i && dev.i->kind == iface_kind::other_driver) {
    copy_text(info.driver, sizeof info.driver, dev.i->driver);
    copy_text(info.version, sizeof info.version, "1.0");
  } else if (dev.i && dev.i->kind == iface_kind::vlan && !dev.i->ethtool_of_device) {
    // A VLAN device is the kernel's 802.1Q driver's, not its port's.
    copy_text(info.driver, sizeof info.driver, "802.1Q VLAN Support");
    copy_text(info.version, sizeof info.version, "1.8");
    copy_text(info.fw_version, sizeof info.fw_version, "N/A");
  } else if (dev.p) {
    copy_text(info.driver, sizeof info.driver, "zqc");
    copy_text(info.version, sizeof info.version, dev.p->driver_version);
    copy_text(info.bus_info, sizeof info.bus_info, pci_address(*dev.a, *dev.p));
  } else {
    errno = EOPNOTSUPP;
    return -1;
  }
  // The field is 32 bytes; a text that fills it is left without its NUL, as
  // a faulty driver could leave it.
  if (shape && shape->bus_info) {
    std::memset(info.bus_info, 0, sizeof info.bus_info);
    std::memcpy(info.bus_info, shape->bus_info->data(), std::min(sizeof info.bus_info, shape->bus_info->size()));
  }
  std::memcpy(data, &info, sizeof info);
  return 0;
}

}  // namespace sim
