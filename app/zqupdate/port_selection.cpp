// Port selection for -i: a MAC address is tried first, then an interface the
// adapter driver owns.
#include "port_selection.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/errno_text.h"
#include "base/messages.h"
#include "report/tool_messages.h"
#include "update_results.h"

int select_ports(const run_context *this_run, const char *adapter_text, port_selection *sel,
                 update_results *results) {
  sel->if_name = adapter_text;
  if (!adapter_text) {
    sel->select = selection::all_ports;
    return 0;
  }
  if (normalise_mac_addr(adapter_text, sel->mac_addr)) {
    sel->select = selection::by_mac;
    return 0;
  }
  sel->mac_addr[0] = '\0';
  netif_ownership named = netif_is_ours(this_run, adapter_text);
  switch (named.owner) {
    case netif_owner::ours:
      sel->select = selection::by_name;
      return 0;
    case netif_owner::unknown:
      if (results) results->fail(named.error, "Fatal error: " + errno_description(named.error));
      print_fatal_error(named.error);
      return 1;
    case netif_owner::not_ours:
      break;
  }
  std::fprintf(stderr, zq_text("%1$s is not a valid MAC address or %2$s adapter name\n"), adapter_text, "Veltra");
  if (results) results->fail(0, std::string(adapter_text) + " is not a valid MAC address or Veltra adapter name");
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
  }
  return false;
}
