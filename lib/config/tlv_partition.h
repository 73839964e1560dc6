// Checksummed TLV partitions: a first segment framed by a header item and a
// trailer item, whose words sum to zero and whose header and trailer carry
// the same generation count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "config/tlv.h"

constexpr uint32_t TLV_TAG_PARTITION_HEADER = 0xC7A2DA7Au;
constexpr uint32_t TLV_TAG_PARTITION_TRAILER = 0xC7A21A57u;

constexpr uint16_t TLV_PARTITION_TYPE_DYNAMIC_CONFIG = 0x0500;

struct tlv_partition_header {
  uint32_t tag;
  uint32_t length;  // 12
  uint16_t type_id;
  uint16_t preset;
  uint32_t generation;
  uint32_t total_length;  // offset 0 through the END word inclusive
};
static_assert(sizeof(tlv_partition_header) == 20);
static_assert(offsetof(tlv_partition_header, tag) == 0);
static_assert(offsetof(tlv_partition_header, length) == 4);
static_assert(offsetof(tlv_partition_header, type_id) == 8);
static_assert(offsetof(tlv_partition_header, preset) == 10);
static_assert(offsetof(tlv_partition_header, generation) == 12);
static_assert(offsetof(tlv_partition_header, total_length) == 16);

struct tlv_partition_trailer {
  uint32_t tag;
  uint32_t length;  // 8
  uint32_t generation;
  uint32_t checksum;
};
static_assert(sizeof(tlv_partition_trailer) == 16);
static_assert(offsetof(tlv_partition_trailer, tag) == 0);
static_assert(offsetof(tlv_partition_trailer, length) == 4);
static_assert(offsetof(tlv_partition_trailer, generation) == 8);
static_assert(offsetof(tlv_partition_trailer, checksum) == 12);

// The smallest buffer the default dynamic configuration is attempted in.
constexpr size_t TLV_DYNAMIC_CONFIG_MIN_SIZE = 36;

typedef struct nvram_partition_s {
  uint16_t type;
  uint8_t chip_select;
  uint8_t flags;
  uint32_t length;  // buffer size in bytes
  uint32_t erase_size;
  uint32_t *data;            // the caller's buffer
  tlv_cursor_t tlv_cursor;  // over the first segment, limit one past the buffer
} nvram_partition_t;

const char *partition_type_desc(uint16_t type);

// 0 when valid; 1 (the record then zeroed) after printing why not.
int tlv_init_partition_from_buffer(nvram_partition_t *partition, std::span<uint8_t> buffer);
int tlv_validate_partition(nvram_partition_t *partition);

int tlv_update_partition_len_and_cks(tlv_cursor_t *cursor);
int tlv_append_to_partition(nvram_partition_t *partition, uint32_t tag, std::span<const uint8_t> value);
int tlv_update_or_append_to_partition(nvram_partition_t *partition, uint32_t tag, std::span<const uint8_t> value);
int tlv_modify_in_partition(tlv_cursor_t *cursor, std::span<const uint8_t> value);
int tlv_delete_from_partition(tlv_cursor_t *cursor);

int tlv_zero_partition_preset(nvram_partition_t *partition);
// Stores generation + 1: the length and checksum update counts as an edit.
int tlv_set_partition_generation(nvram_partition_t *partition, uint32_t generation);
int tlv_increment_partition_generation(nvram_partition_t *partition);
uint32_t tlv_get_partition_generation(const void *buffer);

int tlv_init_dynamic_config_buf(std::span<uint8_t> buffer);
