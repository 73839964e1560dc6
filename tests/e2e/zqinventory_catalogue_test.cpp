// The inventory tool's translators' template, as the build makes it: every
// text the tool looks up in its catalogue is there with its exact bytes, the
// template is a valid catalogue, and with no catalogue installed the texts
// come out as written whatever language the environment asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "e2e/run_zqsim.h"

namespace {

// The msgids of a template, with their escapes undone.
std::set<std::string> template_msgids(const std::string &path) {
  std::set<std::string> ids;
  std::ifstream in(path);
  std::string line, id;
  bool in_id = false;
  auto append = [&](const std::string &quoted) {
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
      char c = quoted[i];
      if (c == '\\' && i + 2 < quoted.size()) {
        c = quoted[++i];
        c = c == 'n' ? '\n' : c == 't' ? '\t' : c;
      }
      id += c;
    }
  };
  while (std::getline(in, line)) {
    if (line.rfind("msgid \"", 0) == 0) {
      in_id = true;
      id.clear();
      append(line.substr(6));
    } else if (in_id && line.rfind("\"", 0) == 0) {
      append(line);
    } else if (in_id) {
      ids.insert(id);
      in_id = false;
    }
  }
  return ids;
}

TEST(ZqinventoryCatalogue, TemplateHoldsTheToolsTexts) {
  std::set<std::string> ids = template_msgids(ZQINVENTORY_POT_PATH);
  const char *texts[] = {
      "\nUsage: zqinventory [options]\n\nAvailable options are:\n\n"
      "  %s, %shelp\n    This help.\n\n"
      "  %sV, %sversion\n    Display version and exit.\n\n"
      "  %sulvo\n    Output inventory in Ulvo XML format.\n"
      "    Schema available at https://schemas.ulvo.example/inventory/2.9/SVMInventory.xsd\n\n"
      "  %soutput-file=(filename)\n    Output results to file.\n",
      "For usage information, run \"%s %shelp\"\n",
      "%s: invalid arguments\n",
      "%1$s firmware inventory utility: %2$s\n",
      "Network adapter driver version",
      "unknown",
      "iPXE",
      "No %s adapters found\n",
      "\nNo adapters could be accessed. You may need to run this utility as root.\n",
      "Fatal error: %s (%d)\n",
      "%1$s - MAC: %2$s\n",
      "MUM version:",
      "UEFI ROM version:",
      "Boot ROM version:",
      "Controller version:",
      "Bundle version:",
      // The shared library's words, printed in the tool's domain.
      "You must run this utility as root.\n",
      "Failed to read partition %s offset %d size %d\n",
  };
  for (const char *text : texts) EXPECT_EQ(ids.count(text), 1u) << text;
  // The legal notice and the XML are fixed texts, never looked up.
  EXPECT_EQ(ids.count("Copyright (c) Korvane. All rights reserved."), 0u);

  run_result check = run_program("/usr/bin/msgfmt", {"--check-format", "--check-domain", "-o", "/dev/null", ZQINVENTORY_POT_PATH});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.status, 0);
}

TEST(ZqinventoryCatalogue, WithoutAnInstalledCatalogueTextsAreAsWritten) {
  std::string dir = std::filesystem::temp_directory_path() / "zqinventory-catalogue-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string host = dir + "/host";
  ASSERT_EQ(run_zqsim({"--host", host, "--template", "empty", "--show"}).status, 0);

  const char *names[] = {"LANGUAGE", "LC_ALL"};
  std::string saved[2];
  bool had[2];
  for (int i = 0; i < 2; ++i) {
    const char *v = std::getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  ::setenv("LANGUAGE", "de:fr", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  run_result r = run_zqsim({"--host", host, "zqinventory"});
  for (int i = 0; i < 2; ++i) {
    if (had[i])
      ::setenv(names[i], saved[i].c_str(), 1);
    else
      ::unsetenv(names[i]);
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No Veltra adapters found\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
