// NV partitions through the management controller's NVRAM commands, carried
// by the driver's private ioctl on a socket or on the control device.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>

#include "nv/mcdi_records.h"
#include "nv/nv.h"

extern const nv_ops nv_ops_mcdi_sock;
extern const nv_ops nv_ops_mcdi_char;

// The kernel's "not supported" code, which some drivers pass up for
// commands the controller does not know.
constexpr int MCDI_ENOTSUPP = 524;

// Payload capacities (mcdi_records.h) that set the chunk sizes.
constexpr uint32_t MCDI_READ_CHUNK = MCDI_V1_PAYLOAD_LEN;                                 // 252
constexpr uint32_t MCDI_WRITE_HEADER = MCDI_NVRAM_WRITE_IN_DATA;                          // type, offset, length
constexpr uint32_t MCDI_V1_WRITE_CHUNK = MCDI_V1_PAYLOAD_LEN - MCDI_NVRAM_WRITE_IN_DATA;  // 240
constexpr uint32_t MCDI_V2_MAX_WRITE = MCDI_V2_PAYLOAD_LEN - MCDI_NVRAM_WRITE_IN_DATA;    // 1008
static_assert(MCDI_V1_WRITE_CHUNK == 240 && MCDI_V2_MAX_WRITE == 1008);

constexpr uint32_t MCDI_NO_PARTITION = 0xFFFFFFFF;

// Calder, Dorran and Dorran2: the generations of the C7A2 architecture.
bool is_c7a2_device(const zqu_device *dev);

// The controller's partition type for a kind on this port, or
// MCDI_NO_PARTITION when the kind has none there.
uint32_t mcdi_part_type(const zqu_device *dev, nv_part_type type);

int mcdi_sock_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype);
int mcdi_char_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype);
ssize_t mcdi_read(nv_context *nv, std::span<uint8_t> buf, off_t offset);
int mcdi_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress);
bool mcdi_sock_exists(const zqu_device *dev, nv_part_type type, unsigned subtype);
// Opens the port's MCDI route (the socket, or the control device when the
// run's nv_use_char_dev) without looking up a partition, for callers that
// ask the controller what it holds. ENOENT when the port has no MCDI route;
// the caller closes nv->fd.
int mcdi_attach(nv_context *nv, const zqu_device *dev);
bool mcdi_char_exists(const zqu_device *dev, nv_part_type type, unsigned subtype);

// Internal steps, visible for the NVRAM transfer code and for tests.
int mcdi_common_open(nv_context *nv, const zqu_device *dev, nv_part_type type, unsigned subtype);
// What the controller says about the partition of type nv->u.mcdi.nv_image_type.
struct mcdi_nv_info {
  uint32_t type;  // the type it answered for
  uint32_t size;
  uint32_t erase_size;
  uint32_t write_size;  // 0 from older controllers, whose answer lacks it
};
// None with errno when the request fails.
std::optional<mcdi_nv_info> mcdi_nv_getinfo(nv_context *nv);
// A small version-1 command: argc_in pairs (byte offset, uint32 value) then
// argc_out pairs (byte offset, uint32 *). Inputs are consecutive words from
// offset 0. 524 and EOPNOTSUPP come back as ENOENT.
int mcdi_simple_command(nv_context *nv, unsigned cmd, unsigned argc_in, unsigned argc_out, uint32_t *return_length,
                        ...);
// The same for the steps of an update (start, erase, finish) on a partition
// already found, with no answer words: a failure keeps the controller's
// errno (524 reads as EOPNOTSUPP), since "no such partition" would misname it.
int mcdi_update_command(nv_context *nv, unsigned cmd, unsigned argc_in, ...);
int mcdi_do_command_v1(nv_context *nv);
int mcdi_do_command_v2(nv_context *nv);
// Reads into `in` or, when it has no bytes, writes `out`, at offset (at
// most to the partition's end): the bytes moved, or -1 with errno.
ssize_t mcdi_read_write(nv_context *nv, std::span<uint8_t> in, std::span<const uint8_t> out, off_t offset,
                        progress_fn progress);
int mcdi_nv_update_start(nv_context *nv);
int mcdi_nv_erase(nv_context *nv, uint32_t length, bool full_erase, progress_fn progress);
int mcdi_nv_update_finish(nv_context *nv);
