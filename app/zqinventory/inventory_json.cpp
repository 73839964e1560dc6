/*
 * Turns what an inventory run collected into its JSON text. document() writes the fixed tool
 * fields and the host facts, then hands each port recorded in ports_ to write_port. It ends with
 * the overall failed flag, the run error when fail() was called, and the unfinished-update member.
 * write_port gives every port the same shape: its facts, accessible, an error object only when an
 * errno was kept, and a firmware array.
 */
#include "inventory_json.h"

#include "inventory_texts.h"
#include "report/json_writer.h"
#include "report/unfinished_json.h"

namespace zqinventory {

namespace {

// In the order of the text block, named as zqupdate names the kinds.
void write_versions(json_writer &w, const firmware_versions &v) {
  const struct {
    const char *kind;
    firmware_version version;
  } rows[] = {{"mum", v.mum_version},
              {"uefirom", v.uefi_version},
              {"bootrom", v.bootrom_version},
              {"mc", v.mc_version},
              {"bundle", v.bundle_version}};
  w.key("firmware").begin_array();
  for (const auto &row : rows) {
    w.begin_object();
    w.key("kind").string(row.kind);
    w.key("installed");
    version_value(w, row.version);
    w.end_object();
  }
  w.end_array();
}

void write_port(json_writer &w, const inventory_results::port &p) {
  w.begin_object();
  write_port_members(w, p.facts);
  w.key("accessible").boolean(p.accessible);
  if (p.error) {
    w.key("error").begin_object();
    write_errno_members(w, p.error);
    w.end_object();
  }
  if (p.read) {
    write_versions(w, p.versions);
  } else {
    // An unread port still carries an empty firmware array, so each port object has the same
    // members.
    w.key("firmware").begin_array();
    w.end_array();
  }
  w.end_object();
}

}  // namespace

void inventory_results::fail(int err, std::string message) {
  failed_ = true;
  error_ = err;
  message_ = std::move(message);
}

bool inventory_results::failed() const {
  return failed_ || ports_.any_port_failed();
}

std::string inventory_results::document() const {
  json_writer w;
  w.begin_object();
  w.key("schema_version").number(JSON_SCHEMA_VERSION);
  w.key("tool").string("zqinventory");
  // PROGRAM_VERSION is "v7.6.1.1006", so skipping its first character writes "7.6.1.1006".
  w.key("tool_version").string(PROGRAM_VERSION + 1);  // without the "v"
  w.key("action").string("inventory");
  write_host_member(w, read_host_facts());
  ports_.write(w, [](json_writer &pw, const port &p) { write_port(pw, p); });
  w.key("failed").boolean(failed());
  if (failed_) write_run_error_member(w, error_, message_);
  write_unfinished_member(w);
  w.end_object();
  return w.text();
}

}  // namespace zqinventory
