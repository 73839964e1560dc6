// The "wide:N" template: hosts of N adapters for benchmarks and scale tests.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "device/zqu_device_shared.h"
#include "sim.h"

namespace {

// Builds 257 adapters, then checks every adapter and port against the others.
TEST(SimWideHost, AdaptersTakeTurnsAndNothingRepeats) {
  sim::host h;
  ASSERT_TRUE(sim::make_template("wide:257", &h));
  ASSERT_EQ(h.adapters.size(), 257u);
  std::set<std::string> names, macs, serials, slots;
  for (size_t i = 0; i < h.adapters.size(); i++) {
    const sim::adapter &a = h.adapters[i];
    SCOPED_TRACE(i);
    // Even indexes get device id 0x0B03 and odd ones 0x0803, so the two models alternate through
    // the host.
    EXPECT_EQ(a.device_id, i % 2 == 0 ? 0x0B03 : 0x0803);
    ASSERT_EQ(a.ports.size(), 2u);
    EXPECT_FALSE(a.partitions.empty());
    std::string serial = sim::vpd_serial(a.vpd);
    EXPECT_TRUE(zqu_is_korvane_serial(serial.c_str())) << serial;
    serials.insert(serial);
    for (const auto &p : a.ports) {
      names.insert(p.name);
      macs.insert(sim::mac_text(p.mac));
      slots.insert(sim::pci_address(a, p));
    }
  }
  // With two ports per adapter, 257 adapters give 514 port names, MAC strings and PCI addresses,
  // and the sets catch any repeat.
  EXPECT_EQ(serials.size(), 257u);
  EXPECT_EQ(names.size(), 514u);
  EXPECT_EQ(macs.size(), 514u);
  EXPECT_EQ(slots.size(), 514u);
  EXPECT_EQ(h.adapters[0].ports[1].name, "eth1");
  // Adapter 254 sits on bus ff of domain 0000 while adapter 256 is already in domain 0001, so
  // numbering carries past bus ff into the next domain.
  EXPECT_EQ(sim::pci_address(h.adapters[254], h.adapters[254].ports[0]), "0000:ff:00.0");
  EXPECT_EQ(sim::pci_address(h.adapters[256], h.adapters[256].ports[1]), "0001:02:00.1");
  EXPECT_EQ(sim::mac_text(h.adapters[256].ports[1].mac), "02-5A-52-00-02-01");
}

// Counts 1 and 257 are accepted; 0, 1025, an empty count, a leading zero or plus sign, a trailing
// space and non-digits are refused. So the upper bound is at least 257 and below 1025.
TEST(SimWideHost, CountIsPlainDecimalWithinBounds) {
  sim::host h;
  EXPECT_TRUE(sim::make_template("wide:1", &h));
  EXPECT_EQ(h.adapters.size(), 1u);
  for (const char *bad : {"wide:", "wide:0", "wide:01", "wide:1025", "wide:+8", "wide:8 ", "wide:x", "wide", "wide:N"}) {
    EXPECT_FALSE(sim::make_template(bad, &h)) << bad;
  }
}

}  // namespace
