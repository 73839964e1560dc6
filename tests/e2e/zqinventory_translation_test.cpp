// The inventory tool in another language: zqsim installed under a scratch
// prefix, with the build's German catalogue beside it where an installation
// puts it, runs zqinventory with LANGUAGE set. German gives the translated
// labels and messages; a language without a catalogue gives the texts as
// written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_zqsim.h"

namespace {

namespace fs = std::filesystem;

std::string block(const std::string &port, const std::string &mac, const std::vector<std::string> &labels,
                  const std::vector<std::string> &versions) {
  std::string text = "\n" + port + " - MAC: " + mac + "\n";
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string label = labels[i];
    // "%-19s" pads by bytes, and the labels are ASCII.
    label.resize(19, ' ');
    text += "    " + label + " " + versions[i] + "\n";
  }
  return text;
}

const std::vector<std::string> kEnglish = {"MUM version:", "UEFI ROM version:", "Boot ROM version:",
                                           "Controller version:", "Bundle version:"};
const std::vector<std::string> kGerman = {"MUM-Version:", "UEFI-ROM-Version:", "Boot-ROM-Version:",
                                          "Controller-Version:", "Bundle-Version:"};

// The demo host's inventory with the given labels and word for "unknown".
std::string demo_inventory(const std::vector<std::string> &labels, const std::string &unknown) {
  const std::string b = "v4.2.2.1002", c = "v4.2.2.1003";
  return block("eth2", "02-5A-51-00-00-30", labels, {unknown, unknown, b, c, unknown}) +
         block("eth3", "02-5A-51-00-00-31", labels, {unknown, unknown, b, c, unknown}) +
         block("eth0", "02-5A-51-00-00-40", labels, {"v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.6.1.1006", "v7.6.1.1006"}) +
         block("eth1", "02-5A-51-00-00-41", labels, {"v2.1.0.5", "v2.7.1.0", "v5.1.0.1004", "v7.6.1.1006", unknown});
}

class ZqinventoryTranslation : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/zqinventory-translation-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The layout `cmake --install` makes: bin/zqsim and the catalogue under
    // share/locale.
    fs::create_directories(dir + "/prefix/bin");
    fs::create_directories(dir + "/prefix/share/locale/de/LC_MESSAGES");
    zqsim = dir + "/prefix/bin/zqsim";
    std::error_code linked;
    fs::create_hard_link(ZQSIM_PATH, zqsim, linked);
    if (linked) fs::copy_file(ZQSIM_PATH, zqsim);
    fs::copy_file(ZQINVENTORY_LOCALE_DIR "/de/LC_MESSAGES/zqinventory.mo",
                  dir + "/prefix/share/locale/de/LC_MESSAGES/zqinventory.mo");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs the installed zqsim's zqinventory on a fresh host made from the
  // template, in the language given by LANGUAGE (the locale itself stays
  // C.UTF-8, which every system has).
  run_result inventory(const std::string &language, const std::string &tmpl,
                       const std::vector<std::string> &options = {}) {
    std::string host = dir + "/host" + std::to_string(++hosts);
    run_result made = run_program(zqsim, {"--host", host, "--template", tmpl, "--show"});
    EXPECT_EQ(made.status, 0) << made.err;
    const char *names[] = {"LANGUAGE", "LC_ALL"};
    std::string saved[2];
    bool had[2];
    for (int i = 0; i < 2; ++i) {
      const char *v = std::getenv(names[i]);
      had[i] = v != nullptr;
      saved[i] = v ? v : "";
    }
    ::setenv("LANGUAGE", language.c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<std::string> args = {"--host", host, "zqinventory"};
    args.insert(args.end(), options.begin(), options.end());
    run_result r = run_program(zqsim, args, "", "", "zqsim");
    for (int i = 0; i < 2; ++i) {
      if (had[i])
        ::setenv(names[i], saved[i].c_str(), 1);
      else
        ::unsetenv(names[i]);
    }
    return r;
  }

  std::string dir;
  std::string zqsim;
  int hosts = 0;
};

TEST_F(ZqinventoryTranslation, GermanGivesTheTranslatedLabels) {
  run_result r = inventory("de", "demo");
  EXPECT_EQ(r.out, demo_inventory(kGerman, "unbekannt"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ZqinventoryTranslation, GermanMessagesComeFromTheToolAndTheLibrary) {
  run_result none = inventory("de", "empty");
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Keine Veltra-Adapter gefunden\n");
  EXPECT_EQ(none.status, 1);

  run_result no_driver = inventory("de", "no-driver");
  // The system's own text for the error number is the C library's to
  // translate, and may or may not be.
  EXPECT_EQ(no_driver.err.substr(0, no_driver.err.find("Schwerer Fehler: ")),
            "Der Veltra-Netzwerkadaptertreiber (zqc) ist nicht geladen.\n"
            "Installieren und laden Sie den Treiber, bevor Sie dieses Programm starten.\n");
  EXPECT_NE(no_driver.err.find("Schwerer Fehler: "), std::string::npos) << no_driver.err;
  EXPECT_EQ(no_driver.status, 1);
}

TEST_F(ZqinventoryTranslation, AnUnknownLanguageGivesTheTextsAsWritten) {
  run_result r = inventory("tlh", "demo");
  EXPECT_EQ(r.out, demo_inventory(kEnglish, "unknown"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The JSON document is for automation: the same in every language, its
// messages included.
TEST_F(ZqinventoryTranslation, JsonIsTheSameInEveryLanguage) {
  for (const char *tmpl : {"demo", "empty", "no-driver"}) {
    run_result german = inventory("de", tmpl, {"--json"});
    EXPECT_EQ(german.out, inventory("tlh", tmpl, {"--json"}).out) << tmpl;
    EXPECT_NE(german.out, "") << tmpl;
  }
  EXPECT_NE(inventory("de", "empty", {"--json"}).out.find("\"No Veltra adapters found\""), std::string::npos);
}

}  // namespace
