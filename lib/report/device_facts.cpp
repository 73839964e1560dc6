/*
 * Gathers what the JSON documents report about the host, an adapter and a port, and writes those
 * facts as members through json_writer. Host facts come from uname through the sys::host() seam.
 * Adapter facts are copied from a master port, including a product name taken from the VPD
 * identifier tag. Port facts keep the raw PCI address and split out its function. Texts that are
 * empty or unknown are written as JSON null, not as empty strings.
 */
#include "report/device_facts.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/errno_text.h"
#include "base/utils.h"
#include "sys/os.h"

namespace {

constexpr unsigned char VPD_TAG_IDENTIFIER = 0x82;
constexpr unsigned char VPD_TAG_END = 0x78;

}  // namespace

host_facts read_host_facts() {
  struct utsname uts {};
  // A failing uname gives empty system and kernel texts instead of an error.
  if (sys::host().uname(&uts) != 0) return {};
  return {uts.sysname, uts.release};
}

void write_host_member(json_writer &w, const host_facts &host) {
  w.key("host").begin_object();
  w.key("system").string(host.system);
  w.key("kernel").string(host.kernel);
  w.end_object();
}

const char *adapter_kind_name(const zqu_device *dev) {
  switch (zqu_device_type(dev)) {
    case ZQU_DEVICE_TYPE_ARLO: return "arlo";
    case ZQU_DEVICE_TYPE_BRENA: return "brena";
    case ZQU_DEVICE_TYPE_CALDER: return "calder";
    case ZQU_DEVICE_TYPE_DORRAN: return "dorran";
    case ZQU_DEVICE_TYPE_DORRAN2: return "dorran2";
    default: return nullptr;
  }
}

std::string vpd_identifier_string(std::span<const uint8_t> image) {
  const uint8_t *vpd = image.data();
  auto vpd_len = static_cast<uint32_t>(image.size());
  uint32_t pos = 0;
  // Walks the VPD resource by resource until the end tag, the image's end, or a malformed header,
  // returning the first identifier found.
  while (pos < vpd_len) {
    unsigned char tag = vpd[pos];
    if (tag == VPD_TAG_END) break;
    uint32_t data, len;
    // Large resource tags carry a two-byte little-endian length after the tag; small ones keep the
    // length in the tag's low three bits.
    if (tag & 0x80) {
      if (vpd_len - pos < 3) break;
      len = get_le16(vpd + pos + 1);
      data = pos + 3;
    } else {
      len = tag & 7;
      data = pos + 1;
    }
    // A length that runs past the end of the image stops the walk, so a truncated VPD gives an
    // empty name.
    if (len > vpd_len - data) break;
    if (tag == VPD_TAG_IDENTIFIER) {
      std::string name(reinterpret_cast<const char *>(vpd + data), len);
      // Identifier strings are often padded out to a fixed length.
      size_t end = name.find_last_not_of(std::string(" \0", 2));
      // Trailing spaces and NULs are trimmed: "Q520  \0\0" gives "Q520", and an identifier made
      // only of padding gives empty.
      return end == std::string::npos ? std::string() : name.substr(0, end + 1);
    }
    pos = data + len;
  }
  return {};
}

std::string adapter_product_name(zqu_device *dev) {
  // On ESXi the VPD is not read at all.
  if (dev->run->run_on_esxi) return {};
  zqu_vpd vpd = zqu_device_get_vpd(dev);
  if (vpd.err != 0 || !vpd.data) return {};
  return vpd_identifier_string(vpd.bytes());
}

namespace {

void text_or_null(json_writer &w, const std::string &text) {
  if (text.empty())
    w.null();
  else
    w.string(text);
}

}  // namespace

adapter_facts describe_adapter(zqu_device *master) {
  adapter_facts a;
  char addr[32];
  // The function is left out so that every port of an adapter shares one address: domain 0, bus
  // 0x3b, device 0 gives "0000:3b:00". An address that does not split is copied whole, cut at 31
  // characters.
  if (std::optional<pci_addr_nums> n = get_pci_addr_nums(master->pci_addr))
    std::snprintf(addr, sizeof addr, "%04x:%02x:%02x", n->domain, n->bus, n->device);
  else
    std::snprintf(addr, sizeof addr, "%s", master->pci_addr);
  a.pci_address = addr;
  a.kind = adapter_kind_name(master);
  a.serial = master->serial_number;
  a.name = adapter_product_name(master);
  return a;
}

void write_adapter_members(json_writer &w, const adapter_facts &adapter) {
  w.key("pci_address").string(adapter.pci_address);
  w.key("kind").string_or_null(adapter.kind);
  w.key("serial");
  text_or_null(w, adapter.serial);
  w.key("name");
  text_or_null(w, adapter.name);
}

port_facts describe_port(const zqu_device *dev) {
  port_facts p;
  p.interface = dev->netif_name;
  p.mac = dev->mac_addr;
  p.pci_address = dev->pci_addr;
  // pci_function stays -1 when the address does not split, and write_port_members writes that as
  // null.
  if (std::optional<pci_addr_nums> n = get_pci_addr_nums(dev->pci_addr)) p.pci_function = static_cast<int>(n->function);
  return p;
}

void write_port_members(json_writer &w, const port_facts &port) {
  w.key("interface").string(port.interface);
  w.key("mac").string(port.mac);
  w.key("pci_address").string(port.pci_address);
  if (port.pci_function >= 0)
    w.key("pci_function").number(port.pci_function);
  else
    w.key("pci_function").null();
}

void version_value(json_writer &w, firmware_version v) {
  if (version_is_null(v)) {
    w.null();
    return;
  }
  char text[VERSION_STRING_SIZE];
  w.string(version_string(text, v, false));
}

void write_errno_members(json_writer &w, int err, const std::string &message) {
  w.key("errno").string(errno_name(err));
  // An empty message falls back to the errno's own description.
  w.key("message").string(message.empty() ? errno_description(err) : message);
}

void write_run_error_member(json_writer &w, int err, const std::string &message) {
  w.key("error").begin_object();
  // An err of 0 writes a null errno; the message is written as given, even when empty.
  if (err)
    w.key("errno").string(errno_name(err));
  else
    w.key("errno").null();
  w.key("message").string(message);
  w.end_object();
}
