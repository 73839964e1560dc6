// Any bytes as an adapter's VPD, read the ways the tools read it: the
// configuration-space VPD window, the sysfs vpd file, and on ESXi the copy in
// a Brena or a Calder static configuration partition. Whatever the route, a
// serial number found is an accepted one and stands in the input; the Linux
// routes deliver the VPD bytes unchanged and find what the plain VPD scan
// finds in them; the Brena reader finds what the scan finds in the area its
// header names.
//
// Input: one byte choosing the route, then the VPD (or partition) bytes.
// Two targets share this: fuzz_vpd_serial over every route but the window,
// and fuzz_vpd_window over the window alone, which reads the VPD a dword at
// a time through the simulated registers and so runs far fewer inputs a
// second.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/utils.h"
#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "fuzz_host.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t VPD_WINDOW = 32768;

enum route { SYSFS_FILE, ESXI_BRENA, ESXI_CALDER, PCI_WINDOW };



void require_sound_serial(const zqu_device &dev, const bytes &input) {
  size_t len = strnlen(dev.serial_number, sizeof dev.serial_number);
  FUZZ_REQUIRE(len < sizeof dev.serial_number);
  if (len == 0) return;
  FUZZ_REQUIRE(zqu_is_korvane_serial(dev.serial_number));
  FUZZ_REQUIRE(memmem(input.data(), input.size(), dev.serial_number, len) != nullptr);
}

std::string scan(const uint8_t *vpd, size_t len) {
  zqu_device dev{};
  get_zq_serial_vpd(&dev, {vpd, len});
  return dev.serial_number;
}

// One single-port adapter: a Q520 on Linux, or the generation asked for on
// ESXi with its static configuration alone (made once per route).
sim::host host_for(route r, const bytes &input) {
  static std::map<route, sim::host> made;
  auto it = made.find(r);
  if (it == made.end()) {
    sim::host h;
    h.kind = r == ESXI_BRENA || r == ESXI_CALDER ? sim::host_kind::esxi : sim::host_kind::linux_host;
    uint16_t device = r == ESXI_BRENA ? 0x0803 : r == ESXI_CALDER ? 0x0903 : 0x0B03;
    sim::adapter a = sim::make_adapter(4, device, 0x8027);
    sim::port p;
    p.name = h.kind == sim::host_kind::esxi ? "vmnic0" : "eth0";
    p.mac = {0x02, 0x5A, 0x51, 0x00, 0x00, 0x40};
    a.ports = {p};
    if (h.kind == sim::host_kind::esxi) {
      sim::add_partitions(&a);
      std::erase_if(a.partitions, [](const sim::partition &part) { return part.kind != NV_PART_STATIC_CFG; });
      FUZZ_REQUIRE(a.partitions.size() == 1);
    }
    a.vpd_opts.config_cap = r == PCI_WINDOW;
    // Every VPD dword costs a round of register polls; one round is enough
    // to walk the protocol, and keeps long windows affordable.
    a.vpd_opts.ready_polls = 0;
    h.adapters = {a};
    it = made.emplace(r, std::move(h)).first;
  }
  sim::host h = it->second;
  sim::adapter &a = h.adapters[0];
  if (h.kind == sim::host_kind::esxi) {
    a.partitions[0].size = static_cast<uint32_t>(input.size());
    a.partitions[0].contents = input;
  } else {
    a.vpd = input;
  }
  return h;
}

// The Linux routes: the bytes as delivered, then the enumeration's serial.
void check_linux_read(route r, const bytes &input, zqu_device *dev) {
  zqu_device probe{};
  std::memcpy(probe.netif_name, dev->netif_name, sizeof probe.netif_name);
  zqu_vpd read = zqu_device_get_vpd(&probe);
  FUZZ_REQUIRE(read.err == 0);
  const uint8_t *vpd = read.data.get();
  auto len = static_cast<ssize_t>(read.len);
  // Unused VPD space reads erased through the window.
  bytes expected = input;
  if (r == PCI_WINDOW) {
    FUZZ_REQUIRE(static_cast<size_t>(len) <= VPD_WINDOW);
    if (expected.size() < static_cast<size_t>(len)) expected.resize(static_cast<size_t>(len), 0xFF);
  } else {
    FUZZ_REQUIRE(static_cast<size_t>(len) == input.size());
  }
  FUZZ_REQUIRE(len == 0 || std::memcmp(vpd, expected.data(), static_cast<size_t>(len)) == 0);
  // What the window stopped short of reading cannot change the serial.
  bytes whole = input;
  if (r == PCI_WINDOW) whole.resize(VPD_WINDOW, 0xFF);
  FUZZ_REQUIRE(scan(vpd, static_cast<size_t>(len)) == dev->serial_number);
  FUZZ_REQUIRE(scan(whole.data(), whole.size()) == dev->serial_number);
}

// Brena keeps the VPD where its static configuration header says.
void check_brena(const bytes &input, const zqu_device &dev) {
  std::string expected;
  if (input.size() >= 16) {
    uint32_t offset = get_le32(input.data() + 8), length = get_le32(input.data() + 12);
    if (offset <= input.size() && length <= input.size() - offset) expected = scan(input.data() + offset, length);
  }
  FUZZ_REQUIRE(expected == dev.serial_number);
}

// One input; window_only ignores the route byte.
inline int run_vpd_routes(const uint8_t *data, size_t size, bool window_only) {
  fuzz::reader in(data, size);
  uint8_t choice = in.byte();
  route r = window_only ? PCI_WINDOW : static_cast<route>(choice % PCI_WINDOW);
  bytes input = in.rest();

  zqu_device direct{};
  get_zq_serial_vpd(&direct, input);
  require_sound_serial(direct, input);

  fuzz::run run(host_for(r, input));
  FUZZ_REQUIRE(zqu_device_init(run.context()) == 0 && nv_init(run.context()) == 0);
  zqu_device *devs = nullptr;
  int count = zqu_device_enum(run.context(), &devs);
  FUZZ_REQUIRE(count == 1);
  require_sound_serial(devs[0], input);
  switch (r) {
    case PCI_WINDOW:
    case SYSFS_FILE: check_linux_read(r, input, &devs[0]); break;
    case ESXI_BRENA: check_brena(input, devs[0]); break;
    default: break;
  }
  std::free(devs);
  return 0;
}

}  // namespace
