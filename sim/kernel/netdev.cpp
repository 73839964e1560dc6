/*
 * Resolves interface names against the model for the ioctl code, trying driver ports before the
 * host's other interfaces, and turns the fixed 16-byte ifreq name field into text.
 */
#include "kernel/netdev.h"

#include <cstring>

namespace sim {

// `*out` is cleared first, so fields not found stay null. While the driver is loaded, a port
// shadows any interface of the same name.
bool find_netdev(host &h, const std::string &name, netdev *out) {
  *out = netdev{};
  if (h.driver_loaded)
    for (auto &a : h.adapters)
      for (auto &p : a.ports)
        if (p.name == name) {
          out->a = &a;
          out->p = &p;
          return true;
        }
  for (auto &i : h.interfaces)
    if (i.name == name) {
      out->i = &i;
      // A VLAN also gets the port it rides on; if several ports match, the last one wins.
      if (i.kind == iface_kind::vlan && h.driver_loaded)
        for (auto &a : h.adapters)
          for (auto &p : a.ports)
            if (p.name == i.vlan_of) out->a = &a, out->p = &p;
      return true;
    }
  return false;
}

bool ifreq_name(const char *raw, std::string *name) {
  // Without a NUL in the 16 bytes the name is rejected and `*name` is left as it was.
  const void *nul = std::memchr(raw, '\0', 16);
  if (!nul) return false;
  name->assign(raw, static_cast<const char *>(nul) - raw);
  return true;
}

std::string printable_name(std::span<const char> raw) {
  std::string out;
  for (size_t i = 0; i < raw.size() && raw[i]; i++) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    // Stops at the first NUL. Any byte outside printable ASCII, space included, becomes '?'.
    out += (c >= 0x21 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace sim
