/*
 * Records what an update run found and did for each firmware component on each port, and renders
 * it as one JSON document. The port_result note methods each go through entry, which finds or adds
 * the record for a firmware_ops pointer, so several notes about one component merge into a single
 * record. update_results::document writes the tool and host members, then every port through
 * write_port and write_firmware, then the changed and failed flags. The action string decides how
 * much detail goes in: "list" leaves out firmware, and only "write" and "restore_bootrom" add
 * outcomes.
 */
#include "update_results.h"

#include <cstdio>

#include "firmware/firmware_types.h"
#include "nv/mtd.h"
#include "nv/nv.h"
#include "nv_fwops_steps.h"
#include "report/device_facts.h"
#include "report/json_writer.h"
#include "report/unfinished_json.h"

namespace {

constexpr const char *TOOL_VERSION = "7.6.1.1006";

// Gives nullptr for none and for any value not listed, which callers pass to string_or_null.
const char *verdict_name(fw_verdict v) {
  switch (v) {
    case fw_verdict::current: return "current";
    case fw_verdict::newer_available: return "newer_available";
    case fw_verdict::older: return "older";
    case fw_verdict::not_applicable: return "not_applicable";
    case fw_verdict::none: break;
  }
  return nullptr;
}

const char *outcome_name(fw_outcome o) {
  switch (o) {
    case fw_outcome::written: return "written";
    case fw_outcome::unchanged: return "unchanged";
    case fw_outcome::skipped: return "skipped";
    case fw_outcome::not_applicable: return "not_applicable";
    case fw_outcome::failed: return "failed";
    case fw_outcome::none: break;
  }
  return nullptr;
}

const char *skip_name(fw_skip s) {
  switch (s) {
    case fw_skip::shared: return "shared";
    case fw_skip::ipxe: return "ipxe";
    case fw_skip::declined: return "declined";
    case fw_skip::none: break;
  }
  return nullptr;
}

// Falls back to "none" rather than nullptr, because the caller writes the result with string, not
// string_or_null.
const char *activation_name(fw_activation a) {
  switch (a) {
    case FW_ACTIVATION_NONE: return "none";
    case FW_ACTIVATION_DONE: return "done";
    case FW_ACTIVATION_RESET_REQUIRED: return "reset_required";
    case FW_ACTIVATION_POWER_CYCLE_REQUIRED: return "power_cycle_required";
  }
  return "none";
}

// A positive compare_versions result means the image is newer: rc 1 gives newer_available, rc -1
// gives older, rc 0 gives current.
fw_verdict compare(firmware_version image, firmware_version installed) {
  int rc = compare_versions(image, installed);
  return rc > 0 ? fw_verdict::newer_available : rc < 0 ? fw_verdict::older : fw_verdict::current;
}

// The driver's name for the partition a kind lives in, without the port.
std::string partition_name(const firmware_ops *op) {
  // With no kind name the result is empty and the caller writes null; otherwise the subtype
  // becomes two hex digits, so subtype 10 ends in ":0a".
  const char *kind = mtd_kind_name(image_part_type(op->type));
  if (!kind) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%s:%02x", kind, op->subtype);
  return text;
}

// Without writes only versions and verdict appear; reason, activation and error each appear only
// for their own outcome.
void write_firmware(json_writer &w, const firmware_result &f, bool writes) {
  w.begin_object();
  w.key("kind").string_or_null(firmware_kind_name(f.op->type));
  w.key("type").number(f.op->type);
  w.key("subtype").number(f.op->subtype);
  std::string partition = partition_name(f.op);
  w.key("partition").string_or_null(partition.empty() ? nullptr : partition.c_str());
  w.key("installed");
  version_value(w, f.installed);
  w.key("image");
  if (f.have_image)
    version_value(w, f.image_version);
  else
    w.null();
  w.key("verdict").string_or_null(verdict_name(f.verdict));
  if (writes) {
    w.key("outcome").string_or_null(outcome_name(f.outcome));
    if (f.outcome == fw_outcome::skipped) w.key("reason").string_or_null(skip_name(f.skip));
    if (f.outcome == fw_outcome::written) w.key("activation").string(activation_name(f.activation));
    if (f.outcome == fw_outcome::failed) {
      w.key("error").begin_object();
      write_errno_members(w, f.error);
      w.end_object();
    }
  }
  w.end_object();
}

// With lists_firmware false a port object holds only its facts.
void write_port(json_writer &w, const port_result &p, bool lists_firmware, bool writes) {
  w.begin_object();
  write_port_members(w, p.facts);
  if (lists_firmware) {
    w.key("accessible").boolean(p.accessible);
    // reached_through is written only for inaccessible ports and is null when no other interface
    // was recorded.
    if (!p.accessible)
      w.key("reached_through").string_or_null(p.reached_through.empty() ? nullptr : p.reached_through.c_str());
    if (p.error) {
      w.key("error").begin_object();
      write_errno_members(w, p.error, p.message);
      w.end_object();
    }
    w.key("firmware").begin_array();
    for (const firmware_result &f : p.firmware) write_firmware(w, f, writes);
    w.end_array();
  }
  w.end_object();
}

}  // namespace

// Matches by pointer identity, so each firmware_ops gets at most one record per port; an unseen op
// gets a new default record appended.
firmware_result &port_result::entry(const firmware_ops *op) {
  for (firmware_result &f : firmware)
    if (f.op == op) return f;
  firmware.push_back({});
  firmware.back().op = op;
  return firmware.back();
}

void port_result::set_inaccessible(const zqu_device *via) {
  accessible = false;
  // Names the device's interface only when one is given and differs from this port's own;
  // otherwise stores empty.
  reached_through = via && facts.interface != via->netif_name ? via->netif_name : "";
}

void port_result::note_versions(const firmware_ops *op, firmware_version installed, const zqupdate_image_t *image) {
  firmware_result &f = entry(op);
  f.installed = installed;
  // An image counts only if non-null and not IMAGE_FORMAT_NO_IMAGE; otherwise the image version is
  // null and there is no verdict.
  f.have_image = image && image->format != IMAGE_FORMAT_NO_IMAGE;
  f.image_version = f.have_image ? get_image_version(image) : FIRMWARE_VERSION_NULL;
  f.verdict = f.have_image ? compare(f.image_version, installed) : fw_verdict::none;
}

void port_result::note_not_applicable(const firmware_ops *op, firmware_version installed, bool image_at_hand) {
  firmware_result &f = entry(op);
  f.installed = installed;
  // not_applicable is reported as a verdict only when an image was at hand to compare.
  f.verdict = image_at_hand ? fw_verdict::not_applicable : fw_verdict::none;
  f.outcome = fw_outcome::not_applicable;
}

void port_result::note_outcome(const firmware_ops *op, fw_outcome outcome, fw_skip skip) {
  firmware_result &f = entry(op);
  f.outcome = outcome;
  f.skip = skip;
}

void port_result::note_written(const firmware_ops *op, fw_activation activation) {
  firmware_result &f = entry(op);
  f.outcome = fw_outcome::written;
  f.activation = activation;
}

void port_result::note_failed(const firmware_ops *op, int err) {
  firmware_result &f = entry(op);
  f.outcome = fw_outcome::failed;
  f.error = err;
  // Also stored on the port, so write_port emits a port-level error object for it.
  error = err;
}

void update_results::fail(int err, std::string message) {
  failed_ = true;
  error_ = err;
  message_ = std::move(message);
}

// True as soon as any component on any port was written.
bool update_results::changed() const {
  for (const auto &a : ports_.adapters())
    for (const auto &p : a.ports)
      for (const firmware_result &f : p->firmware)
        if (f.outcome == fw_outcome::written) return true;
  return false;
}

// Covers both a run-level fail and a failure on any port.
bool update_results::failed() const {
  return failed_ || ports_.any_port_failed();
}

std::string update_results::document() const {
  std::string_view action = action_;
  // Every action other than "list" includes firmware arrays.
  bool lists_firmware = action != "list";
  bool writes = action == "write" || action == "restore_bootrom";
  json_writer w;
  w.begin_object();
  w.key("schema_version").number(JSON_SCHEMA_VERSION);
  w.key("tool").string("zqupdate");
  w.key("tool_version").string(TOOL_VERSION);
  w.key("action").string(action_);
  write_host_member(w, read_host_facts());
  ports_.write(w, [&](json_writer &pw, const port_result &p) { write_port(pw, p, lists_firmware, writes); });
  w.key("changed").boolean(changed());
  w.key("failed").boolean(failed());
  // Only fail() adds the run error member; port failures set the flag alone.
  if (failed_) write_run_error_member(w, error_, message_);
  write_unfinished_member(w);
  w.end_object();
  return w.text();
}
