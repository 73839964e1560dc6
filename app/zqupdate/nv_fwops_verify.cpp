// The adapter's reasons for refusing a signed image, as its status record
// numbers them.
#include <cstdint>
#include <cstdio>

#include "base/messages.h"
#include "nv_fwops_steps.h"

namespace {

// Indexed by the verdict; 0 and 1 raise no complaint of their own.
const char *const verify_messages[] = {
    nullptr,
    nullptr,
    "ERROR: The adapter failed to verify the format of the image\n",
    "ERROR: The adapter rejected the image because the format is invalid\n",
    "ERROR: The adapter failed to calculate the message digest for the image\n",
    "ERROR: The adapter rejected the image because the message digest was not valid\n",
    "ERROR: The adapter failed to check the signature for the image\n",
    "ERROR: The adapter rejected the image because no valid signatures were found\n",
    "ERROR: The adapter failed to check for trusted approvers\n",
    "ERROR: The adapter rejected the image because no trusted approvers were found\n",
    "ERROR: The adapter failed to check the signature chain\n",
    "ERROR: The adapter rejected the image because the signers of the image were not\n"
    "       found in the trusted approvers list\n",
    "ERROR: The adapter rejected the image because it contains a test-signed\n"
    "       certificate but the adapter only accepts production-signed images\n",
    "ERROR: The adapter rejected the image because it has a lower security level than\n"
    "       the current firmware.\n",
};
// Counted from the array itself, so the table's 14 entries give verdicts 0 to 13 a slot; adjacent
// string literals join, so each multi-line message is still one entry.
constexpr uint32_t num_verify_messages = sizeof verify_messages / sizeof verify_messages[0];

}  // namespace

// Verdict 1 is the only silent case; every other value prints exactly one message on standard
// error, passed through zq_text.
void fw_report_verify_result(uint32_t rc) {
  if (rc == 1) return;
  // The bound is checked before indexing, so a verdict of 14 or more never reads past the table;
  // verdict 0 has a null entry and falls through like them, while verdict 5, for instance, prints
  // the message-digest rejection.
  if (rc < num_verify_messages && verify_messages[rc]) {
    std::fputs(zq_text(verify_messages[rc]), stderr);
    return;
  }
  // Verdicts without text of their own, such as 0 or 42, are printed with their number.
  std::fprintf(stderr, "%s %d\n", zq_text("The adapter gave an unrecognised error when verifying image:"),
               static_cast<int>(rc));
}
