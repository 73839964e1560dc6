// Every port of the demo host opens its dynamic configuration, reads and
// records versions and strings, and syncs them back to the simulated flash;
// a later load of the host directory finds them. The event log shows one
// flash read per part and writes only from syncs.
#include <filesystem>

#include "config/dynamic_cfg_shared.h"
#include "dynamic_cfg_fixture.h"
#include "model/dynamic_cfg_image.h"

using namespace dyncfg_test;
namespace fs = std::filesystem;

namespace {

struct scratch_dir {
  scratch_dir() {
    char tmpl[] = "/tmp/sim_dynamic_cfg_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~scratch_dir() { fs::remove_all(path); }
  std::string path;
};

// A host loaded from a directory, with its ports enumerated.
struct loaded_host : nv_test_host {
  explicit loaded_host(const std::string &dir) : nv_test_host("empty") {
    std::string err;
    EXPECT_TRUE(sim::load_host(dir, &h, &err)) << err;
  }
};

TEST(SimDynamicCfg, EveryDemoPortRecordsAndALaterLoadFindsIt) {
  scratch_dir dir;
  {
    sim::host h;
    ASSERT_TRUE(sim::make_template("demo", &h));
    std::string err;
    ASSERT_TRUE(sim::save_host(dir.path, h, &err)) << err;
  }
  {
    loaded_host t(dir.path);
    t.start();
    for (int i = 0; i < t.ndevs; i++) {
      const zqu_device *through = nullptr;
      EXPECT_EQ(dynamic_cfg_accessible(&t.devs[i], &through), 0) << t.devs[i].netif_name;
      EXPECT_EQ(through, &t.devs[i]);
    }
    t.k->log().clear();
    std::vector<dynamic_cfg_context *> open;
    for (int i = 0; i < t.ndevs; i++) {
      zqu_device *dev = &t.devs[i];
      SCOPED_TRACE(dev->netif_name);
      open.push_back(dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG));
      ASSERT_NE(open.back(), nullptr);
      // What the template recorded.
      bool brena = !open.back()->part->is_c7a2;
      std::vector<int> mcfw = brena ? std::vector<int>{4, 2, 2, 1003} : std::vector<int>{7, 6, 1, 1006};
      std::vector<int> bootrom = brena ? std::vector<int>{4, 2, 2, 1002} : std::vector<int>{5, 1, 0, 1004};
      EXPECT_EQ(parts(dynamic_cfg_get_version(open.back(), IMAGE_TYPE_MCFW)), mcfw);
      EXPECT_EQ(parts(dynamic_cfg_get_version(open.back(), IMAGE_TYPE_BOOTROM)), bootrom);
      if (!brena) {
        EXPECT_EQ(parts(dynamic_cfg_get_version(open.back(), IMAGE_TYPE_UEFIROM)), (std::vector<int>{2, 7, 1, 0}));
        EXPECT_EQ(parts(dynamic_cfg_get_version(open.back(), IMAGE_TYPE_MUMFW)), (std::vector<int>{2, 1, 0, 5}));
        // The bundle metadata answers through the first port only.
        std::vector<int> bundle = dev->port_index == 0 ? std::vector<int>{7, 6, 1, 1006} : std::vector<int>{0, 0, 0, 0};
        EXPECT_EQ(parts(dynamic_cfg_get_version(open.back(), IMAGE_TYPE_BUNDLE)), bundle);
      }
      char family[32];
      EXPECT_GT(dynamic_cfg_get_family(open.back(), family), 0);
    }
    // One read per part: each Brena port its own, the Dorran2 ports one
    // between them. Nothing written yet.
    EXPECT_EQ(whole_reads(t, mtd_of(t, 0, 0x5)), 1u);
    EXPECT_EQ(whole_reads(t, mtd_of(t, 0, 0x6)), 1u);
    EXPECT_EQ(whole_reads(t, mtd_of(t, 1, 0x500)), 1u);
    EXPECT_EQ(open[2]->part, open[3]->part);
    EXPECT_EQ(flash_changes(t), 0u);

    for (auto *ctx : open) {
      zqu_device *dev = ctx->zqu_dev;
      SCOPED_TRACE(dev->netif_name);
      std::string family = std::string("8.0.0.") + dev->netif_name;
      ASSERT_EQ(dynamic_cfg_set_version(ctx, IMAGE_TYPE_MCFW, 9, {8, 0, 0, static_cast<uint16_t>(dev->port_index)},
                                        true),
                0);
      ASSERT_EQ(dynamic_cfg_set_family(dev, ctx, family.c_str()), 0);
      if (!ctx->part->is_c7a2) {
        ASSERT_EQ(dynamic_cfg_set_version(ctx, IMAGE_TYPE_PHY, 0, {2, 1, 0, 0}, true), 0);
      }
    }
    EXPECT_EQ(flash_changes(t), 0u);
    for (auto *ctx : open) ASSERT_EQ(dynamic_cfg_sync(ctx, quiet), 0);
    // No further reads: the syncs write from memory.
    EXPECT_EQ(whole_reads(t, mtd_of(t, 1, 0x500)), 1u);
    // Each sync erases only what changed: of the 64K partition, the 4K
    // sector that holds both segments.
    EXPECT_EQ(t.count("mtd", {"erase", mtd_of(t, 1, 0x500).c_str()}), 2u * 1);
    for (auto *ctx : open) dynamic_cfg_close(ctx);
    std::string err;
    ASSERT_TRUE(sim::save_host(dir.path, t.h, &err)) << err;
  }
  loaded_host later(dir.path);
  EXPECT_EQ(sim::recorded_text(later.h.adapters[0], 1),
            "mcfw 8.0.0.1, bootrom 4.2.2.1002, phy 2.1.0.0, VD \"8.0.0.eth3\", V0 \"8.0.0.eth3\"");
  later.start();
  for (int i = 0; i < later.ndevs; i++) {
    zqu_device *dev = &later.devs[i];
    SCOPED_TRACE(dev->netif_name);
    dynamic_cfg_context *ctx = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
    ASSERT_NE(ctx, nullptr);
    char family[32];
    ASSERT_GT(dynamic_cfg_get_family(ctx, family), 0);
    if (ctx->part->is_c7a2) {
      // Shared: the last port's sync carried both ports' edits; the last
      // recording of the shared version and family wins.
      EXPECT_EQ(parts(dynamic_cfg_get_version(ctx, IMAGE_TYPE_MCFW)), (std::vector<int>{8, 0, 0, 1}));
      EXPECT_STREQ(family, "8.0.0.eth1");
    } else {
      EXPECT_EQ(parts(dynamic_cfg_get_version(ctx, IMAGE_TYPE_MCFW)),
                (std::vector<int>{8, 0, 0, static_cast<int>(dev->port_index)}));
      EXPECT_EQ(family, std::string("8.0.0.") + dev->netif_name);
    }
    dynamic_cfg_close(ctx);
  }
}

TEST(SimDynamicCfg, HostFileRecordedMembersReachTheFlash) {
  sim::host h;
  ASSERT_TRUE(sim::make_template("esxi", &h));
  std::string err;
  sim::recorded_set r;
  r.versions = {{"mcfw", "1.2.3.4"}};
  r.strings = {{"V6", std::string("5.6")}, {"VD", std::nullopt}};
  ASSERT_TRUE(sim::record_port(&h.adapters[1], 1, r, &err)) << err;  // Calder vmnic3: its own VPD
  EXPECT_EQ(sim::recorded_text(h.adapters[1], 1), "mcfw 1.2.3.4, bootrom 4.8.1.1002, V6 \"5.6\", 2 segments");
  EXPECT_EQ(sim::recorded_text(h.adapters[1], 0),
            "mcfw 1.2.3.4, bootrom 4.8.1.1002, VD \"6.2.7.1001\", 2 segments");
  EXPECT_FALSE(sim::record_port(&h.adapters[1], 0, {{{"phy", "1.0.0.0"}}, {}}, &err));
  EXPECT_FALSE(sim::record_port(&h.adapters[0], 0, {{{"uefi", "1.0.0.0"}}, {}}, &err));
  EXPECT_FALSE(sim::record_port(&h.adapters[0], 0, {{{"mcfw", "1.0.0"}}, {}}, &err));
  EXPECT_FALSE(sim::record_bundle(&h.adapters[0], {{"bundle", "1.0.0.0"}}, &err));
}

}  // namespace
