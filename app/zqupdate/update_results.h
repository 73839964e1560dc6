// What a zqupdate run learnt and did, kept for its JSON document: every
// port the action took up, grouped by adapter, each firmware kind of the
// port with its installed version, the image's verdict and, for a write or
// a restore, the outcome. The status report and the update procedure fill
// it where they learn each fact; the run's end writes it out (--json).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/zqu_device.h"
#include "firmware/firmware_kind_name.h"
#include "firmware/firmware_ops.h"
#include "firmware/firmware_version.h"
#include "image/firmware_image.h"
#include "report/device_facts.h"

// How the image at hand compares with what is installed.
enum class fw_verdict : uint8_t {
  none,  // no image to compare with (this edition carries no built-in images)
  current,
  newer_available,
  older,
  not_applicable,  // the image is of another kind or board
};

// What a write or restore did with one kind of one port.
enum class fw_outcome : uint8_t {
  none,  // the action writes nothing (list, status)
  written,
  unchanged,       // already current: the image is not newer
  skipped,         // see fw_skip
  not_applicable,  // no image for this kind
  failed,
};

enum class fw_skip : uint8_t {
  none,
  shared,    // firmware shared by the adapter's ports, written through port 0
  ipxe,      // an iPXE boot ROM is left alone
  declined,  // the operator answered no
};

struct firmware_result {
  const firmware_ops *op = nullptr;
  firmware_version installed{};
  bool have_image = false;  // an image was there to compare with
  firmware_version image_version{};
  fw_verdict verdict = fw_verdict::none;
  fw_outcome outcome = fw_outcome::none;
  fw_skip skip = fw_skip::none;
  int error = 0;  // errno of a failed outcome
  fw_activation activation = FW_ACTIVATION_NONE;
};

struct port_result {
  port_facts facts;
  bool accessible = true;
  std::string reached_through;  // the port that reaches the firmware instead
  int error = 0;                // errno of a failure that ended the port's work
  std::string message;          // what failed, in fixed English; empty: the errno says it
  std::vector<firmware_result> firmware;

  // The kind of catalogue entry `op`, added on first mention.
  firmware_result &entry(const firmware_ops *op);
  // The port's firmware cannot be reached through it, but through `via`
  // (null or the port itself when through none).
  void set_inaccessible(const zqu_device *via);
  // Records the installed version and, against `image` (null or without
  // data when there is none), the verdict.
  void note_versions(const firmware_ops *op, firmware_version installed, const zqupdate_image_t *image);
  // The entry has no image here: the image at hand is of another kind or
  // board, or there is none (image_at_hand false), which leaves the verdict
  // unknown.
  void note_not_applicable(const firmware_ops *op, firmware_version installed, bool image_at_hand);
  void note_outcome(const firmware_ops *op, fw_outcome outcome, fw_skip skip = fw_skip::none);
  void note_written(const firmware_ops *op, fw_activation activation);
  void note_failed(const firmware_ops *op, int err);
};

class update_results {
 public:
  // action: "list", "status", "write" or "restore_bootrom".
  explicit update_results(const char *action) : action_(action) {}

  // The record of a port the action takes up, its adapter added on first
  // mention; stable while the run lasts.
  port_result &take_up(zqu_device *dev) { return ports_.take_up(dev); }
  // A failure that ended the run (or ended it without result): errno (0 when
  // none stands behind it) and a message in fixed English.
  void fail(int err, std::string message);

  bool changed() const;
  bool failed() const;
  // The whole document, "schema_version" first.
  std::string document() const;

 private:

  const char *action_;
  ports_by_adapter<port_result> ports_;
  bool failed_ = false;
  int error_ = 0;
  std::string message_;
};
