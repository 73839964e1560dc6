#include "device/pci_address.h"

#include <cstdio>

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes from the front of *text a hexadecimal number of min_digits to
// max_digits digits; false when there are fewer.
bool take_hex(std::string_view *text, size_t min_digits, size_t max_digits, unsigned *value) {
  size_t n = 0;
  unsigned v = 0;
  for (int d; n < text->size() && n < max_digits && (d = hex_digit((*text)[n])) >= 0; ++n)
    v = v * 16 + static_cast<unsigned>(d);
  if (n < min_digits) return false;
  text->remove_prefix(n);
  *value = v;
  return true;
}

bool take_char(std::string_view *text, char c) {
  if (text->empty() || text->front() != c) return false;
  text->remove_prefix(1);
  return true;
}

// "bus:device.function" to the end of the text, each number within its
// digits and the bounds a PCI bus gives it.
bool take_bus_device_function(std::string_view text, size_t min_digits, pci_addr_nums *n) {
  return take_hex(&text, min_digits, 2, &n->bus) && take_char(&text, ':') &&
         take_hex(&text, min_digits, 2, &n->device) && n->device <= 0x1f && take_char(&text, '.') &&
         take_hex(&text, 1, 1, &n->function) && n->function <= 7 && text.empty();
}

}  // namespace

std::optional<pci_addr_nums> pci_addr_from_driver(std::string_view text) {
  pci_addr_nums n{};
  if (!take_hex(&text, 4, 8, &n.domain) || !take_char(&text, ':') || !take_bus_device_function(text, 2, &n))
    return std::nullopt;
  return n;
}

std::optional<pci_addr_nums> pci_addr_from_operator(std::string_view text) {
  pci_addr_nums n{};
  if (take_bus_device_function(text, 1, &n)) return n;
  if (!take_hex(&text, 1, 8, &n.domain) || !take_char(&text, ':') || !take_bus_device_function(text, 1, &n))
    return std::nullopt;
  return n;
}

std::string pci_addr_text(const pci_addr_nums &n) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", n.domain, n.bus, n.device, n.function);
  return text;
}
