/*
 * Builds one key=value line for each firmware write from the port, the catalogue entry, both
 * versions and the errno. flash_write_record only returns that text. log_flash_write sends it to
 * the host's system log, at error priority when err is nonzero and at notice otherwise.
 */
#include "write_log.h"

#include <syslog.h>

#include "base/errno_text.h"
#include "sys/os.h"
#include "update_results.h"

namespace {

// Unknown versions read as such; no text of a log record is translated.
std::string version_word(firmware_version v) {
  // A null version yields the word unknown instead of a formatted number.
  if (version_is_null(v)) return "unknown";
  char text[VERSION_STRING_SIZE];
  return version_string(text, v, false);
}

}  // namespace

std::string flash_write_record(const zqu_device *dev, const firmware_ops *op, firmware_version old_version,
                               firmware_version new_version, int err, bool after_write) {
  const char *kind = firmware_kind_name(op->type);
  std::string record = "firmware write: port=";
  record += dev->netif_name;
  record += " pci_address=";
  record += dev->pci_addr;
  record += " kind=";
  // A kind with no name falls back to its numeric type, e.g. kind=12.
  record += kind ? kind : std::to_string(op->type);
  record += " subtype=" + std::to_string(op->subtype);
  record += " old=" + version_word(old_version);
  record += " new=" + version_word(new_version);
  // The after_write flag matters only when err is nonzero.
  if (!err)
    record += " outcome=written";
  else
    record += std::string(after_write ? " outcome=failed_after_write" : " outcome=failed") + " error=" + errno_name(err);
  return record;
}

void log_flash_write(const zqu_device *dev, const firmware_ops *op, firmware_version old_version,
                     firmware_version new_version, int err, bool after_write) {
  sys::host().system_log(err ? LOG_ERR : LOG_NOTICE,
                         flash_write_record(dev, op, old_version, new_version, err, after_write).c_str());
}
