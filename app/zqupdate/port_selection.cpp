// Port selection for -i: a MAC address is tried first, then a PCI address,
// then an interface the adapter driver owns.
#include "port_selection.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/errno_text.h"
#include "base/messages.h"
#include "report/tool_messages.h"
#include "sys/os.h"
#include "sys/unique_fd.h"
#include "update_results.h"

namespace {

// The interface a VLAN device sits on, from the kernel's description of
// it; empty when the name is no VLAN (or the description cannot be read).
std::string vlan_lower_device(const char *name) {
  // A slash could lead the path outside /proc/net/vlan, so such names are treated as no VLAN
  // without opening anything.
  if (std::strchr(name, '/')) return "";
  sys::os &os = sys::host();
  sys::unique_fd fd(os.open(("/proc/net/vlan/" + std::string(name)).c_str(), O_RDONLY, 0));
  if (!fd.valid()) return "";
  char text[1024];
  // One byte of the buffer is left unused, so at most 1023 bytes are searched; got <= 0 covers
  // both a failed read and an empty file.
  ssize_t got = os.read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return "";
  std::string_view t(text, static_cast<size_t>(got));
  size_t at = t.find("Device: ");
  if (at == std::string_view::npos) return "";
  // Skips the 8 characters of "Device: "; the name runs to the next space, tab or newline, or to
  // the end of what was read, so "Device: eth0\n" yields eth0.
  t.remove_prefix(at + 8);
  return std::string(t.substr(0, t.find_first_of(" \t\n")));
}

// A name that is no port may be a VLAN on one; the operator names the port.
void hint_port_below(const run_context *this_run, const char *name) {
  std::string lower = vlan_lower_device(name);
  // The hint is printed only when the lower device is a port netif_is_ours accepts; any other name
  // gets nothing beyond the message already printed.
  if (lower.empty() || netif_is_ours(this_run, lower.c_str()).owner != netif_owner::ours) return;
  std::fprintf(stderr, zq_text("%1$s is a VLAN on the port %2$s; name %2$s to select that port\n"), name,
               lower.c_str());
}

}  // namespace

// Returns 0 with sel filled in, 1 when ownership of the name could not be decided, and 2 when the
// text is neither a MAC address, a PCI address nor an interface of ours.
int select_ports(const run_context *this_run, const char *adapter_text, port_selection *sel,
                 update_results *results) {
  sel->if_name = adapter_text;
  // With no text, every port is a candidate.
  if (!adapter_text) {
    sel->select = selection::all_ports;
    return 0;
  }
  // The MAC form is tried first, so text that parses as a MAC address is never tried as a PCI
  // address or interface name.
  if (normalise_mac_addr(adapter_text, sel->mac_addr)) {
    sel->select = selection::by_mac;
    return 0;
  }
  // Every selection other than by_mac is left with an empty MAC string.
  sel->mac_addr[0] = '\0';
  if (std::optional<pci_addr_nums> pci = pci_addr_from_operator(adapter_text)) {
    sel->select = selection::by_pci_addr;
    sel->pci_addr = *pci;
    return 0;
  }
  netif_ownership named = netif_is_ours(this_run, adapter_text);
  switch (named.owner) {
    case netif_owner::ours:
      sel->select = selection::by_name;
      return 0;
    // The name's ownership is unknown rather than denied, so this is fatal, recorded with its
    // errno in results before the fatal message.
    case netif_owner::unknown:
      if (results) results->fail(named.error, "Fatal error: " + errno_description(named.error));
      print_fatal_error(named.error);
      return 1;
    case netif_owner::not_ours:
      break;
  }
  // The adapter brand is passed as an argument, so the translated text does not contain it;
  // results receive the fixed English wording.
  std::fprintf(stderr, zq_text("%1$s is not a valid MAC address or %2$s adapter name\n"), adapter_text, "Veltra");
  if (results) results->fail(0, std::string(adapter_text) + " is not a valid MAC address or Veltra adapter name");
  hint_port_below(this_run, adapter_text);
  return 2;
}

bool is_candidate(const port_selection &sel, const zqu_device &dev) {
  switch (sel.select) {
    case selection::all_ports:
      return true;
    case selection::by_name:
      return std::strcmp(dev.netif_name, sel.if_name) == 0;
    case selection::by_mac:
      return std::strcmp(dev.mac_addr, sel.mac_addr) == 0;
    case selection::by_pci_addr:
      // Compared as parsed numbers on both sides, not as the text the operator typed.
      return get_pci_addr_nums(dev.pci_addr) == sel.pci_addr;
  }
  // Reached only for a select value that matches none of the listed cases.
  return false;
}

// Only MAC and PCI selections are reported here, each returning 2; by_name and all_ports return 0
// with nothing printed.
int report_address_unmatched(const port_selection &sel, update_results *results) {
  std::string message;
  switch (sel.select) {
    case selection::by_mac:
      std::fprintf(stderr, zq_text("No %1$s adapters found with MAC address %2$s\n"), "Veltra", sel.mac_addr);
      message = std::string("No Veltra adapters found with MAC address ") + sel.mac_addr;
      break;
    case selection::by_pci_addr: {
      std::string addr = pci_addr_text(sel.pci_addr);
      std::fprintf(stderr, zq_text("No %1$s adapters found at PCI address %2$s\n"), "Veltra", addr.c_str());
      message = "No Veltra adapters found at PCI address " + addr;
      break;
    }
    default:
      return 0;
  }
  if (results) results->fail(0, std::move(message));
  return 2;
}
