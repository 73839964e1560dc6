// The management controller's side of MCDI: command numbers, and where each
// word sits in a command's request and response payload (byte offsets, all
// words little-endian u32). The tools build requests with these names and
// zqsim's controller answers with the same ones, so the two cannot drift.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/zqx_ioctl.h"

enum mcdi_cmd : uint8_t {
  MCDI_CMD_GET_BOARD_CFG = 0x18,
  MCDI_CMD_NVRAM_INFO = 0x37,
  MCDI_CMD_NVRAM_UPDATE_START = 0x38,
  MCDI_CMD_NVRAM_READ = 0x39,
  MCDI_CMD_NVRAM_WRITE = 0x3A,
  MCDI_CMD_NVRAM_ERASE = 0x3B,
  MCDI_CMD_NVRAM_UPDATE_FINISH = 0x3C,
  MCDI_CMD_NVRAM_METADATA = 0x52,
};

// Payload capacities of the two request records.
inline constexpr size_t MCDI_V1_PAYLOAD_LEN = sizeof(zqx_mcdi_request::payload);   // 252
inline constexpr size_t MCDI_V2_PAYLOAD_LEN = sizeof(zqx_mcdi_request2::payload);  // 1020
static_assert(MCDI_V1_PAYLOAD_LEN == 252 && MCDI_V2_PAYLOAD_LEN == 1020);

// Version 2: flags bit 0 in the response says the command failed, with the
// reason in host_errno.
inline constexpr uint16_t MCDI_V2_FLAG_FAILED = 0x1;

// Board configuration (0x18): no request; the subtype of every older-style
// partition type T sits in a 16-bit half of the word at
// MCDI_BOARD_CFG_OUT_SUBTYPES + 4 * (T / 2): the high half for odd T.
inline constexpr unsigned MCDI_BOARD_CFG_OUT_SUBTYPES = 72;
inline constexpr unsigned MCDI_BOARD_CFG_OUT_LEN = 136;
constexpr unsigned mcdi_board_cfg_subtype_offset(uint32_t type) { return MCDI_BOARD_CFG_OUT_SUBTYPES + 4 * (type / 2); }
constexpr bool mcdi_board_cfg_subtype_is_high(uint32_t type) { return type % 2 != 0; }

// Offsets are unsigned: mcdi_simple_command takes them through varargs.

// Every NVRAM command's request starts with the controller's partition type.
inline constexpr unsigned MCDI_NVRAM_IN_TYPE = 0;

// NVRAM information (0x37).
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_TYPE = 0;
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_SIZE = 4;
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_ERASE_SIZE = 8;
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_WRITE_SIZE = 24;
// C7A2 controllers answer with the write size; older ones stop before it.
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_LEN = 28;
inline constexpr unsigned MCDI_NVRAM_INFO_OUT_LEN_NO_WRITE_SIZE = 24;

// NVRAM read (0x39), write (0x3A) and erase (0x3B): the range, then for a
// write the data.
inline constexpr unsigned MCDI_NVRAM_IN_OFFSET = 4;
inline constexpr unsigned MCDI_NVRAM_IN_LENGTH = 8;
inline constexpr unsigned MCDI_NVRAM_RANGE_IN_LEN = 12;
inline constexpr unsigned MCDI_NVRAM_WRITE_IN_DATA = 12;
// A read answers with the data from offset 0 of the payload.
inline constexpr unsigned MCDI_NVRAM_READ_OUT_DATA = 0;

// NVRAM update start (0x38) and finish (0x3C): the words after the type, and
// the values the tools send in them.
inline constexpr unsigned MCDI_NVRAM_UPDATE_START_IN_ARG = 4;
inline constexpr uint32_t MCDI_NVRAM_UPDATE_START_ARG = 1;
inline constexpr unsigned MCDI_NVRAM_UPDATE_FINISH_IN_ARG1 = 4;
inline constexpr unsigned MCDI_NVRAM_UPDATE_FINISH_IN_ARG2 = 8;
inline constexpr uint32_t MCDI_NVRAM_UPDATE_FINISH_ARG1 = 0;
inline constexpr uint32_t MCDI_NVRAM_UPDATE_FINISH_ARG2 = 1;

// NVRAM metadata (0x52): C7A2 controllers give a partition's subtype.
inline constexpr unsigned MCDI_NVRAM_METADATA_OUT_TYPE = 0;
inline constexpr unsigned MCDI_NVRAM_METADATA_OUT_SUBTYPE = 8;
inline constexpr unsigned MCDI_NVRAM_METADATA_OUT_LEN = 12;
