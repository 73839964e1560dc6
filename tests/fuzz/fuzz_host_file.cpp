// Any text as zqsim's host file (host.json), loaded from a host directory
// that also holds one small flash file. Properties:
//   - a refused file says why;
//   - an accepted one names no file outside its host directory, and each
//     partition holds exactly its size in flash;
//   - saving the loaded host and loading it again gives the same host: the
//     same description and the same flash contents.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_host.h"

namespace {

namespace fs = std::filesystem;

const std::string &fresh_dir(const char *name) {
  static std::map<std::string, std::string> dirs;
  std::string &dir = dirs[name];
  if (dir.empty()) dir = fuzz::scratch_dir() + "/" + name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir + "/flash", ec);
  return dir;
}

bool inside(const std::string &relative) {
  if (relative.empty()) return true;
  fs::path p(relative);
  if (p.is_absolute()) return false;
  for (const auto &part : p)
    if (part == "..") return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &dir = fresh_dir("host");
  {
    std::ofstream(dir + "/host.json", std::ios::binary).write(reinterpret_cast<const char *>(data),
                                                              static_cast<std::streamsize>(size));
    std::ofstream(dir + "/flash/given.bin", std::ios::binary) << "flash bytes from the host directory";
  }
  sim::host loaded;
  std::string err;
  if (!sim::load_host(dir, &loaded, &err)) {
    FUZZ_REQUIRE(!err.empty());
    return 0;
  }
  FUZZ_REQUIRE(inside(loaded.events_file));
  for (const auto &a : loaded.adapters)
    for (const auto &p : a.partitions) FUZZ_REQUIRE(inside(p.file) && p.contents.size() == p.size);

  // Saving and comparing a host of a gigabyte of flash proves nothing more
  // than one of a few megabytes, and would stall the campaign.
  uint64_t flash = 0;
  for (const auto &a : loaded.adapters)
    for (const auto &p : a.partitions) flash += p.size;
  if (flash > (64u << 20)) return 0;

  const std::string &copy = fresh_dir("copy");
  FUZZ_REQUIRE(sim::save_host(copy, loaded, &err));
  sim::host again;
  FUZZ_REQUIRE(sim::load_host(copy, &again, &err));
  FUZZ_REQUIRE(sim::describe(again) == sim::describe(loaded));
  FUZZ_REQUIRE(again.adapters.size() == loaded.adapters.size());
  for (size_t i = 0; i < loaded.adapters.size(); i++) {
    const auto &x = loaded.adapters[i].partitions, &y = again.adapters[i].partitions;
    FUZZ_REQUIRE(x.size() == y.size());
    for (size_t j = 0; j < x.size(); j++) FUZZ_REQUIRE(x[j].contents == y[j].contents);
  }
  return 0;
}
