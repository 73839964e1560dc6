// The host file's "recorded" members, written into the loaded host's
// configuration partitions.
#include <fstream>
#include <nlohmann/json.hpp>

#include "dynamic_cfg_image.h"

namespace sim {

namespace {

// Every member's value must be a string; get throws otherwise, and apply_recorded turns that into
// an error.
std::vector<std::pair<std::string, std::string>> versions_of(const nlohmann::json &j) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace_back(it.key(), it.value().get<std::string>());
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> strings_of(const nlohmann::json &j) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::optional<std::string> text;
    // A null value becomes an empty optional rather than an error, unlike in versions_of.
    if (!it.value().is_null()) text = it.value().get<std::string>();
    out.emplace_back(it.key(), text);
  }
  return out;
}

}  // namespace

bool apply_recorded(const std::string &host_json_path, host *h, std::string *err) {
  // The open is not checked here; a file that could not be opened makes parse throw, and the catch
  // reports it.
  std::ifstream in(host_json_path);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
    // A host file without adapters leaves the host unchanged and succeeds.
    if (!j.contains("adapters")) return true;
    const auto &adapters = j["adapters"];
    // JSON adapters pair with host adapters by index, and ports pair the same way below; entries
    // beyond the shorter list are ignored.
    for (size_t ai = 0; ai < adapters.size() && ai < h->adapters.size(); ai++) {
      adapter &a = h->adapters[ai];
      const auto &ja = adapters[ai];
      if (ja.contains("recorded_bundle") && !record_bundle(&a, versions_of(ja["recorded_bundle"]), err)) {
        *err = "adapter " + std::to_string(ai) + " recorded_bundle: " + *err;
        return false;
      }
      if (!ja.contains("ports")) continue;
      for (size_t pi = 0; pi < ja["ports"].size() && pi < a.ports.size(); pi++) {
        const auto &jp = ja["ports"][pi];
        if (!jp.contains("recorded")) continue;
        recorded_set r;
        if (jp["recorded"].contains("versions")) r.versions = versions_of(jp["recorded"]["versions"]);
        if (jp["recorded"].contains("strings")) r.strings = strings_of(jp["recorded"]["strings"]);
        // A failure returns at once, so adapters and ports handled before it stay written into the
        // host.
        if (!record_port(&a, pi, r, err)) {
          *err = "port " + a.ports[pi].name + " recorded: " + *err;
          return false;
        }
      }
    }
  } catch (const std::exception &e) {
    *err = e.what();
    return false;
  }
  return true;
}

}  // namespace sim
