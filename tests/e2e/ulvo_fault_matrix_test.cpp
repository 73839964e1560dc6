// No run of either tool in Ulvo mode, on any template or on the hosts the
// Ulvo tests build, under any fault zqsim can inject, leaves a standard
// output that a real XML parser cannot read (run_program's check), or says
// anything on standard error, which Ulvo mode discards. One row of the
// table per fault; every host meets every row with each Ulvo action.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/ulvo_hosts.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace ulvo_hosts;

json short_io(const std::string &op, int bytes) {
  return {{"op", op}, {"target", ""}, {"short", bytes}, {"times", 0}};
}

// A controller answer carrying `word` at byte `at` of every response to `target`.
json mcdi_word(const std::string &target, int at, const std::string &word) {
  return {{"op", "mcdi"}, {"target", target}, {"word_at", at}, {"word", word}, {"times", 0}};
}

// The driver's information naming `bus` in place of the port's PCI address.
json bus_info(const std::string &bus) {
  return {{"op", "ioctl"}, {"target", "0x8946:0x3"}, {"bus_info", bus}, {"times", 0}};
}

// Every adapter of the host file, for edits that hold for all of them.
void each_adapter(json &h, const std::function<void(json &)> &edit) {
  for (json &a : h["adapters"]) edit(a);
}

// Flips one byte inside the first item of every configuration partition
// that has a flash file: checksums and version tables no longer hold.
void damage_configurations(const std::string &host) {
  json h = load(host);
  for (const json &a : h["adapters"])
    for (const json &part : a["partitions"]) {
      std::string kind = part["kind"];
      if ((kind != "dynamic_cfg" && kind != "static_cfg") || !part.contains("file")) continue;
      std::string path = host + "/" + part["file"].get<std::string>();
      std::string bytes = read_file(path);
      if (bytes.size() > 28) bytes[28] = static_cast<char>(bytes[28] ^ 0x21);
      write_file(path, bytes);
    }
}

struct fault_row {
  const char *name;
  json faults;                                  // the host file's fault list
  std::function<void(json &)> edit;             // other changes to the host file
  std::function<void(const std::string &)> flash;  // changes to the flash files
  // Standard error cannot be sent to "/dev/null": what the run says there
  // stays there, and only standard output must hold the document alone.
  bool stderr_kept = false;
};

const std::vector<fault_row> &fault_rows() {
  static const std::vector<fault_row> rows = {
      {"none", json::array(), {}, {}},
      {"every_read_fails", {fault("read", "", "EIO")}, {}, {}},
      {"seventh_read_fails", {fault("read", "", "EIO", 7, 1)}, {}, {}},
      {"reads_come_back_short", {short_io("read", 3)}, {}, {}},
      {"every_write_fails", {fault("write", "", "ENOSPC")}, {}, {}},
      {"writes_come_back_short", {short_io("write", 100)}, {}, {}},
      {"every_seek_fails", {fault("lseek", "", "EIO")}, {}, {}},
      {"every_close_fails", {fault("close", "", "EIO")}, {}, {}},
      {"streams_cannot_be_reopened", {fault("reopen_stream", "", "EIO")}, {}, {}, true},
      {"controller_answers_short", {short_io("mcdi", 8)}, {}, {}},
      {"controller_answers_of_another_type", {mcdi_word("", 0, "0x1234")}, {}, {}},
      {"metadata_subtype_above_16_bits", {mcdi_word("0x52", 8, "0x10025")}, {}, {}},
      {"bus_information_malformed", {bus_info("0000:zz:00.0")}, {}, {}},
      {"bus_information_fills_the_field", {bus_info("0123456789abcdef0123456789abcdef")}, {}, {}},
      {"every_open_refused", {fault("open", "", "EACCES")}, {}, {}},
      {"no_control_device", {fault("open", "/dev/zqc_control", "ENOENT")}, {}, {}},
      {"every_stat_refused", {fault("stat", "", "EACCES")}, {}, {}},
      {"directories_unreadable", {fault("list_dir", "", "EACCES")}, {}, {}},
      {"every_ioctl_fails", {fault("ioctl", "", "EIO")}, {}, {}},
      {"fourth_ioctl_fails", {fault("ioctl", "", "EIO", 4, 1)}, {}, {}},
      {"erase_refused", {fault("ioctl", "0x40084d02", "EPERM")}, {}, {}},
      {"interface_flags_refused", {fault("ioctl", "0x8914", "EPERM")}, {}, {}},
      {"every_mcdi_command_fails", {fault("mcdi", "", "EIO")}, {}, {}},
      {"third_mcdi_read_fails", {fault("mcdi", "0x39", "EIO", 3, 1)}, {}, {}},
      {"update_finish_fails", {fault("mcdi", "0x3c", "EIO")}, {}, {}},
      {"no_sockets", {fault("socket", "", "EMFILE")}, {}, {}},
      {"locks_fail", {fault("flock", "", "EIO")}, {}, {}},
      {"read_only_state_and_dev",
       {fault("mknod", "", "EROFS"), fault("mkdir", "", "EROFS"), fault("unlink", "", "EROFS")},
       {},
       {}},
      {"uname_fails", {fault("uname", "", "EINVAL")}, {}, {}},
      {"shell_fails", {fault("shell", "", "EIO")}, {}, {}},
      {"driver_without_mcdi", json::array(), [](json &h) { h["driver_mcdi"] = false; }, {}},
      {"not_root", json::array(), [](json &h) { h["euid"] = 1000; }, {}},
      {"controller_reports_update_error",
       json::array(),
       [](json &h) { each_adapter(h, [](json &a) { a["controller"]["status"]["update_err"] = 3; }); },
       {}},
      {"controller_requires_signed_images",
       json::array(),
       [](json &h) { each_adapter(h, [](json &a) { a["controller"]["status"]["require_signed"] = true; }); },
       {}},
      {"vpd_unreadable",
       json::array(),
       [](json &h) {
         each_adapter(h, [](json &a) {
           a["vpd_options"]["config_cap"] = false;
           a["vpd_options"]["sysfs_readable"] = false;
         });
       },
       {}},
      {"configuration_partitions_erased",
       json::array(),
       [](json &h) {
         each_adapter(h, [](json &a) {
           for (json &part : a["partitions"])
             if (part["kind"] == "dynamic_cfg" || part["kind"] == "static_cfg") part.erase("file");
         });
       },
       {}},
      {"configuration_partitions_damaged", json::array(), {}, damage_configurations},
      // Failures once an image is on flash, and a configuration with no room
      // to record its version.
      {"adapter_reset_fails", {fault("ioctl", "0x8946:0x34", "EIO")}, {}, {}},
      {"configuration_partitions_full",
       json::array(),
       [](json &h) {
         each_adapter(h, [](json &a) {
           for (json &part : a["partitions"])
             if (part["kind"] == "dynamic_cfg") {
               part["size"] = "0x48";
               part["erase_size"] = "0x48";
               part.erase("file");
             }
           // No room for what a built host's file asks to record either.
           for (json &port : a["ports"]) port.erase("recorded");
         });
       },
       {}},
      // The master port is the one the bundle metadata is out of reach of.
      {"functions_in_the_other_order",
       json::array(),
       [](json &h) {
         each_adapter(h, [](json &a) {
           if (a["ports"].size() != 2) return;
           json first = a["ports"][0].value("function", json(0)), second = a["ports"][1].value("function", json(0));
           a["ports"][0]["function"] = second;
           a["ports"][1]["function"] = first;
         });
       },
       {}},
  };
  return rows;
}

std::vector<std::string> template_names() {
  std::vector<std::string> names;
  std::istringstream lines(run_zqsim({"--templates"}).out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) {
      std::string name = line.substr(0, line.find(' '));
      // A template that takes a size meets the faults at a small one.
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ":N") == 0) name.replace(name.size() - 1, 1, "2");
      names.push_back(name);
    }
  return names;
}

// The hosts: the templates by name, the two the other Ulvo tests build (two
// Q520 adapters on ESXi; two on Linux, the first port named with every XML
// markup character), and whatever template zqsim gains later. One test per
// host, so that each is made once and the hosts run side by side.
const std::string kBuiltEsxi = "esxi-two-q520", kBuiltLinux = "linux-two-q520", kNewTemplates = "new-templates";
const std::vector<std::string> kKnownTemplates = {"demo", "empty", "no-driver", "esxi", "esx"};

std::vector<std::string> matrix_hosts() {
  std::vector<std::string> hosts = kKnownTemplates;
  hosts.insert(hosts.end(), {kBuiltEsxi, kBuiltLinux, kNewTemplates});
  return hosts;
}

// Under the sanitizers every zqsim run costs many times more: the built
// hosts, which reach the report's every element, still meet every fault;
// the bare templates meet these.
bool in_sanitizer_cut(const fault_row &row) {
  for (const char *name : {"none", "every_read_fails", "directories_unreadable", "every_mcdi_command_fails",
                           "configuration_partitions_damaged"})
    if (std::string(row.name) == name) return true;
  return false;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

class UlvoFaultMatrix : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ulvo-matrix-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    mc = dir + "/mc.img";
    ASSERT_EQ(run_zqsim({"--make-image", mc, "3", "37", "7.8.0.1000", "2000"}).status, 0);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The host as the rows start from it.
  bool make_base(const std::string &name, const std::string &base) {
    if (name == kBuiltEsxi) {
      if (!make_esxi_two_q520(base)) return false;
    } else if (name == kBuiltLinux) {
      if (!make_linux_two_q520(base)) return false;
      json h = load(base);
      name_with_markup(h);
      save(base, h);
    } else {
      return make(base, name);
    }
    // The records a built host's file asks for are applied at every load,
    // until a run that changes the host saves them into its flash.
    return true;
  }

  // A copy of the base host with the row's fault applied.
  std::string host_for(const std::string &base, const fault_row &row) {
    std::string host = dir + "/" + row.name;
    fs::copy(base, host, fs::copy_options::recursive);
    json h = load(host);
    h["faults"] = row.faults;
    if (row.edit) row.edit(h);
    save(host, h);
    if (row.flash) row.flash(host);
    return host;
  }

  void run_every_row(const std::string &name) {
    std::string base = dir + "/base-" + name;
    ASSERT_TRUE(make_base(name, base));
    bool built = name == kBuiltEsxi || name == kBuiltLinux;
    const struct {
      const char *tool;
      std::vector<std::string> args;
      const char *input;
    } runs[] = {
        {"zqupdate", {"--ulvo", "--list"}, ""},
        {"zqupdate", {"--ulvo", "--write", "--backup", "--image=" + mc}, ""},
        {"zqupdate", {"--ulvo", "--restore-bootrom"}, "y\n"},
        {"zqinventory", {"--ulvo"}, ""},
    };
    for (const fault_row &row : fault_rows()) {
      if (kSanitizerBuild && !built && !in_sanitizer_cut(row)) continue;
      std::string host = host_for(base, row);
      for (const auto &run : runs) {
        std::vector<std::string> all = {"--host", host, run.tool};
        all.insert(all.end(), run.args.begin(), run.args.end());
        SCOPED_TRACE(name + ", " + row.name + ": " + run.tool + " " + testing::PrintToString(run.args));
        run_result r = run_zqsim(all, run.input);  // the document is read as it comes back
        if (!row.stderr_kept) {
          EXPECT_EQ(r.err, "");
        }
        EXPECT_LE(r.status, 2);
        EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
      }
      fs::remove_all(host);
    }
  }

  std::string dir, mc;
};

// Ulvo status enumerates exactly as the list does, and the malformed image
// ends before any fault could matter: neither is repeated here
// (ulvo_documents_test.cpp runs them).
TEST_P(UlvoFaultMatrix, EveryUlvoRunUnderEveryFaultLeavesADocumentAndNothingElse) {
  const std::string &name = GetParam();
  if (name != kNewTemplates) {
    run_every_row(name);
    return;
  }
  for (const std::string &t : template_names())
    if (std::find(kKnownTemplates.begin(), kKnownTemplates.end(), t) == kKnownTemplates.end()) run_every_row(t);
}

INSTANTIATE_TEST_SUITE_P(Hosts, UlvoFaultMatrix, ::testing::ValuesIn(matrix_hosts()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
