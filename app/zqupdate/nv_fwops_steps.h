// The steps the NV firmware operations are made of: the partition a firmware
// kind lives in, the controller's status record, the verdict report and the
// follow-up actions after a write (CPLD programming, HXE reset, adapter
// reset). Shared by nv_fwops.cpp, nv_fwops_reset.cpp and their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/firmware_ops.h"
#include "nv/nv.h"

struct zqu_device;

// The steps of a write that come after the image is on flash and the
// controller took it. A write that fails at one of them has still changed
// the firmware, and the caller must say so and record its version.
enum class nv_fw_after_write { none, reopen, status_read, cpld_program, hxe_reset, adapter_reset };

struct nv_fw_context {
  nv_context *nv;
  zqu_device *dev;
  const firmware_ops *ops;
  fw_activation activation;  // what the last successful write left to do
  nv_fw_after_write failed_after_write;  // of the last write
};

// The partition kind holding an image type; any type the catalogue cannot
// hold stops the program.
nv_part_type image_part_type(uint32_t type);

// The start of the status partition, as the controller leaves it after an
// update. Little-endian on flash; decode it with the helper, never overlay it.
struct dorran_mc_status_hdr_t {
  uint32_t magic;
  uint32_t length;  // valid bytes of the record
  uint32_t last_update_err;
  uint32_t last_verify_result;  // present when length > 12
  uint32_t current_security_level;
};

inline constexpr uint32_t DORRAN_MC_STATUS_MAGIC = 0xC7A257A7;
inline constexpr size_t DORRAN_MC_STATUS_HDR_SIZE = 20;
// A record no longer than this ends before last_verify_result.
inline constexpr uint32_t DORRAN_MC_STATUS_VERDICT_AFTER = 12;
static_assert(sizeof(dorran_mc_status_hdr_t) == DORRAN_MC_STATUS_HDR_SIZE);
static_assert(offsetof(dorran_mc_status_hdr_t, magic) == 0);
static_assert(offsetof(dorran_mc_status_hdr_t, length) == 4);
static_assert(offsetof(dorran_mc_status_hdr_t, last_update_err) == 8);
static_assert(offsetof(dorran_mc_status_hdr_t, last_verify_result) == 12);
static_assert(offsetof(dorran_mc_status_hdr_t, current_security_level) == 16);

// bytes must hold DORRAN_MC_STATUS_HDR_SIZE readable bytes.
dorran_mc_status_hdr_t dorran_mc_status_hdr_decode(const uint8_t *bytes);

// Prints the adapter's complaint about a signed image on standard error;
// 1 (no complaint) prints nothing.
void fw_report_verify_result(uint32_t rc);

// Lets the platform settle before its flash is touched (5 seconds).
void mc_wait_ready();
// Each 0, or -1 with errno; EOPNOTSUPP means the driver or OS cannot do it.
int mc_cpld_program(nv_fw_context *context, progress_fn progress);
int mc_hxe_reset(nv_fw_context *context, progress_fn progress);
int mc_reset(nv_fw_context *context, progress_fn progress);
