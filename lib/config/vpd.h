// The dynamic VPD record: one read-only data resource of keywords whose last
// keyword, "RV", carries the checksum, followed by the end tag. Edits work in
// place in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

constexpr uint8_t VPD_TAG_READ_ONLY = 0x90;
constexpr uint8_t VPD_TAG_END = 0x78;
// A 16-bit data length plus the resource tag, length and end tag bytes.
constexpr size_t VPD_MAX_RECORD_LEN = 0xFFFF + 4;

struct vpd_resource_hdr {
  uint8_t tag;
  uint8_t length[2];  // little-endian: bytes from offset 3 up to the end tag
};
static_assert(sizeof(vpd_resource_hdr) == 3);
static_assert(offsetof(vpd_resource_hdr, tag) == 0);
static_assert(offsetof(vpd_resource_hdr, length) == 1);

struct vpd_keyword_hdr {
  char key[2];
  uint8_t length;  // value bytes that follow
};
static_assert(sizeof(vpd_keyword_hdr) == 3);
static_assert(offsetof(vpd_keyword_hdr, key) == 0);
static_assert(offsetof(vpd_keyword_hdr, length) == 2);

constexpr size_t VPD_DYNAMIC_INIT_LEN = 12;
// The record every new or repaired dynamic VPD starts from.
extern const uint8_t vpd_dynamic_init[VPD_DYNAMIC_INIT_LEN];

size_t vpd_used_len(const uint8_t *record);
bool vpd_is_valid(std::span<const uint8_t> record);

// The following expect a record that vpd_is_valid accepts, and are never
// asked to remove or set "RV" itself.
size_t vpd_find(const uint8_t *record, char key1, char key2);
void vpd_delete(uint8_t *record, char key1, char key2);
// 0, or -1 with errno EINVAL (value over 255 bytes) or ENOSPC (no room);
// the record is unchanged on failure. The span is the room the record may
// grow into, at least its used length.
int vpd_set(std::span<uint8_t> record, char key1, char key2, std::string_view value);
