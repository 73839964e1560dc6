// The host file's "recorded" members, written into the loaded host's
// configuration partitions.
#include "files/host_file_internal.h"
#include "model/dynamic_cfg_image.h"

namespace sim {

namespace {

// Each member of the object becomes a name/text pair, in file order because host_json is
// ordered_json. Any value that is not a string throws with its place, written as place.key.
std::vector<std::pair<std::string, std::string>> versions_of(const host_json &j, const std::string &place) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!j.is_object()) throw host_file_error(place + ": must be an object, not " + json_excerpt(j));
  for (auto it = j.begin(); it != j.end(); ++it)
    out.emplace_back(it.key(), text_value(it.value(), place + "." + it.key()));
  return out;
}

// Like versions_of, except that a null value is kept as an empty optional instead of being
// refused, so a string can be recorded as absent.
std::vector<std::pair<std::string, std::optional<std::string>>> strings_of(const host_json &j,
                                                                           const std::string &place) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  if (!j.is_object()) throw host_file_error(place + ": must be an object, not " + json_excerpt(j));
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::optional<std::string> text;
    if (!it.value().is_null()) text = text_value(it.value(), place + "." + it.key());
    out.emplace_back(it.key(), text);
  }
  return out;
}

// A missing or null "recorded" member leaves the port as it is. Otherwise only "versions" and
// "strings" are accepted, and done refuses any other member before record_port is called.
void apply_to_port(const host_json &jp, const std::string &where, adapter *a, size_t pi) {
  auto found = jp.find("recorded");
  if (found == jp.end() || found->is_null()) return;
  json_object o(*found, where + ".recorded");
  recorded_set r;
  if (const host_json *v = o.take("versions")) r.versions = versions_of(*v, o.place("versions"));
  if (const host_json *s = o.take("strings")) r.strings = strings_of(*s, o.place("strings"));
  o.done();
  std::string err;
  // record_port reports a failure as text in err, which is rethrown prefixed with the member's
  // place.
  if (!record_port(a, pi, r, &err)) throw host_file_error(where + ".recorded: " + err);
}

}  // namespace

void apply_recorded(const host_json &j, host *h) {
  auto adapters = j.find("adapters");
  // A missing or non-array "adapters" member is skipped without an error.
  if (adapters == j.end() || !adapters->is_array()) return;
  // Only indices present both in the file and in the loaded host are visited; extra entries on
  // either side are left alone.
  for (size_t ai = 0; ai < adapters->size() && ai < h->adapters.size(); ai++) {
    adapter &a = h->adapters[ai];
    const host_json &ja = (*adapters)[ai];
    const std::string where = "adapters[" + std::to_string(ai) + "]";
    auto bundle = ja.find("recorded_bundle");
    if (bundle != ja.end() && !bundle->is_null()) {
      std::string err;
      // An adapter's bundle is recorded before the recorded sets of its ports.
      if (!record_bundle(&a, versions_of(*bundle, where + ".recorded_bundle"), &err))
        throw host_file_error(where + ".recorded_bundle: " + err);
    }
    auto ports = ja.find("ports");
    if (ports == ja.end() || !ports->is_array()) continue;
    for (size_t pi = 0; pi < ports->size() && pi < a.ports.size(); pi++)
      apply_to_port((*ports)[pi], where + ".ports[" + std::to_string(pi) + "]", &a, pi);
  }
}

}  // namespace sim
