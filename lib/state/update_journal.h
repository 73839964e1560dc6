// The update journal: what an update of a port was doing, kept in the state
// directory from before its first change to the port until the update has
// ended, so that a run stopped half-way (a power loss, kill -9) is found
// and finished by the next one.
//
// One file per port, named after its PCI address, in
// "/var/lib/zqutils/journal". A file holds one entry in a fixed
// little-endian layout (the records below): a header, the firmware kinds the
// update writes, the command that finishes it, and a copy of each
// configuration partition the update may rewrite, as it was before the
// update's first erase. Every file is replaced whole and durably
// (durable_file.h). The journal is outside input: an entry is believed only
// after every check below, and what fails one is kept for inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/firmware_version.h"

inline constexpr const char *UPDATE_JOURNAL_DIR = "/var/lib/zqutils/journal";

// Where a kind's write stands. A kind is entered before anything of it is
// changed and marked written once its image is on flash.
enum update_journal_kind_state : uint32_t {
  UPDATE_JOURNAL_KIND_STARTED = 1,
  UPDATE_JOURNAL_KIND_WRITTEN = 2,
};

// The command the update ran, to tell the operator how to finish it.
enum update_journal_action : uint32_t {
  UPDATE_JOURNAL_WRITE = 1,
  UPDATE_JOURNAL_RESTORE_BOOTROM = 2,
};
enum update_journal_option : uint32_t {
  UPDATE_JOURNAL_FORCE = 0x1,
  UPDATE_JOURNAL_IPXE_IMAGE = 0x2,  // the image path names an iPXE boot image
  UPDATE_JOURNAL_FAKE_V1 = 0x4,
  UPDATE_JOURNAL_FAKE_V9 = 0x8,
  UPDATE_JOURNAL_KNOWN_OPTIONS = 0xF,
};

struct update_journal_kind {
  uint32_t type;     // image_type_e
  uint32_t subtype;
  firmware_version version;  // what the update records once written
  firmware_version extra;    // the image's extra version (a boot ROM's UEFI part)
  uint32_t state;            // update_journal_kind_state
};

struct update_journal_copy {
  std::string pci_addr;  // the port the partition was read through
  uint32_t part_type;    // nv_part_type
  std::vector<uint8_t> bytes;  // the partition before the update's first erase
  // The CRC of what a sync of this update began to write, once one began:
  // a partition holding either the copy or that is whole.
  bool has_next;
  uint32_t next_crc;
};

struct update_journal_entry {
  std::string pci_addr;    // the port updated; also the file's name
  std::string netif_name;  // its interface when the update began
  int32_t if_flags;        // its interface flags before the update took it down, or -1
  int64_t started;         // seconds since the epoch
  uint32_t action;         // update_journal_action
  uint32_t options;        // update_journal_option bits
  std::string image_path;  // the image file, or "" for built-in images
  std::vector<update_journal_kind> kinds;
  std::vector<update_journal_copy> copies;
};

// The on-disk layout. All fields little-endian, at the offsets asserted;
// encode and decode through the byte-order helpers, never by overlaying.
inline constexpr uint32_t UPDATE_JOURNAL_MAGIC = 0x4E4A515Au;  // "ZQJN"
inline constexpr uint16_t UPDATE_JOURNAL_FORMAT = 1;

struct update_journal_header_t {
  uint32_t magic;
  uint16_t format;
  uint16_t header_size;  // sizeof this record
  uint32_t total_size;   // the whole file
  uint32_t meta_crc;     // CRC-32 of the header from `started` on, the kinds and the image path
  uint32_t started_lo;
  uint32_t started_hi;
  uint32_t action;
  uint32_t options;
  uint32_t if_flags;  // int32_t
  uint16_t kind_count;
  uint16_t copy_count;
  uint16_t path_len;
  uint16_t reserved0;
  char pci_addr[16];    // NUL-padded
  char netif_name[16];  // NUL-padded
  uint32_t reserved[5];
};
static_assert(sizeof(update_journal_header_t) == 96);
static_assert(offsetof(update_journal_header_t, magic) == 0);
static_assert(offsetof(update_journal_header_t, format) == 4);
static_assert(offsetof(update_journal_header_t, header_size) == 6);
static_assert(offsetof(update_journal_header_t, total_size) == 8);
static_assert(offsetof(update_journal_header_t, meta_crc) == 12);
static_assert(offsetof(update_journal_header_t, started_lo) == 16);
static_assert(offsetof(update_journal_header_t, started_hi) == 20);
static_assert(offsetof(update_journal_header_t, action) == 24);
static_assert(offsetof(update_journal_header_t, options) == 28);
static_assert(offsetof(update_journal_header_t, if_flags) == 32);
static_assert(offsetof(update_journal_header_t, kind_count) == 36);
static_assert(offsetof(update_journal_header_t, copy_count) == 38);
static_assert(offsetof(update_journal_header_t, path_len) == 40);
static_assert(offsetof(update_journal_header_t, pci_addr) == 44);
static_assert(offsetof(update_journal_header_t, netif_name) == 60);
static_assert(offsetof(update_journal_header_t, reserved) == 76);

// Follows the header, kind_count times; then the image path (path_len
// bytes, no NUL), padded with zeros to a multiple of 4.
struct update_journal_kind_t {
  uint32_t type;
  uint32_t subtype;
  uint16_t version[4];  // a, b, c, d
  uint16_t extra[4];
  uint32_t state;
  uint32_t reserved;
};
static_assert(sizeof(update_journal_kind_t) == 32);
static_assert(offsetof(update_journal_kind_t, subtype) == 4);
static_assert(offsetof(update_journal_kind_t, version) == 8);
static_assert(offsetof(update_journal_kind_t, extra) == 16);
static_assert(offsetof(update_journal_kind_t, state) == 24);

// copy_count times, each followed by `size` bytes of the partition, padded
// with zeros to a multiple of 4.
struct update_journal_copy_t {
  char pci_addr[16];
  uint32_t part_type;
  uint32_t size;
  uint32_t crc;       // CRC-32 of the partition bytes
  uint32_t flags;     // bit 0: next_crc is set
  uint32_t next_crc;
  uint32_t desc_crc;  // CRC-32 of this record before desc_crc
};
static_assert(sizeof(update_journal_copy_t) == 40);
static_assert(offsetof(update_journal_copy_t, part_type) == 16);
static_assert(offsetof(update_journal_copy_t, size) == 20);
static_assert(offsetof(update_journal_copy_t, crc) == 24);
static_assert(offsetof(update_journal_copy_t, flags) == 28);
static_assert(offsetof(update_journal_copy_t, next_crc) == 32);
static_assert(offsetof(update_journal_copy_t, desc_crc) == 36);

// What an entry may hold: bounds that keep a damaged or hostile file from
// making a reader allocate without limit.
inline constexpr size_t UPDATE_JOURNAL_MAX_KINDS = 64;
inline constexpr size_t UPDATE_JOURNAL_MAX_COPIES = 8;
inline constexpr size_t UPDATE_JOURNAL_MAX_PATH = 4095;
inline constexpr size_t UPDATE_JOURNAL_MAX_COPY = 16u << 20;
inline constexpr size_t UPDATE_JOURNAL_MAX_FILE = 64u << 20;

// Why an entry is not believed.
enum update_journal_problem {
  UPDATE_JOURNAL_OK = 0,
  UPDATE_JOURNAL_NOT_AN_ENTRY,      // wrong magic, or shorter than a header
  UPDATE_JOURNAL_UNKNOWN_FORMAT,
  UPDATE_JOURNAL_WRONG_SIZE,        // sizes that disagree with each other or the file
  UPDATE_JOURNAL_BAD_CHECKSUM,
  UPDATE_JOURNAL_BAD_FIELD,         // a value no update writes
  UPDATE_JOURNAL_WRONG_NAME,        // the entry is another port's than its file says
  UPDATE_JOURNAL_NOT_ROOTS,         // not a regular file that only root may write
  UPDATE_JOURNAL_UNREADABLE,        // the file could not be read (errno in the listing)
};
// The problem in words, looked up in the message catalogue.
const char *update_journal_problem_text(update_journal_problem problem);

// The bytes of a journal file for the entry.
std::vector<uint8_t> update_journal_encode(const update_journal_entry &entry);
// Checks the bytes of a journal file and decodes them: UPDATE_JOURNAL_OK
// with *out filled, or why not (*out then unspecified).
update_journal_problem update_journal_decode(std::span<const uint8_t> file, update_journal_entry *out);

// One file of the journal as read: its entry, or why it is not believed.
struct update_journal_file {
  std::string name;  // within UPDATE_JOURNAL_DIR
  update_journal_problem problem;
  int read_errno;  // for UPDATE_JOURNAL_UNREADABLE
  update_journal_entry entry;
};

// Every file of the journal, in name order (the temporaries of saves that
// never finished left out). 0, also when there is no journal; -1 with errno
// when the journal cannot be trusted or read: a state or journal directory
// refused (state_dir.h), or the directory listing failed.
int update_journal_list(std::vector<update_journal_file> *out);

// Replaces the port's entry, durably; makes the journal directory (and the
// state directory) when absent, and refuses them as state_dir_ready does.
// 0, or -1 with errno.
int update_journal_save(const update_journal_entry &entry);

// Removes the port's entry, durably. 0 (also when there is none), or -1
// with errno.
int update_journal_remove(const char *pci_addr);

// The file name of a port's entry: its PCI address, when that is a name a
// file may have (no '/', not "." or "..", not a temporary's); else "".
std::string update_journal_file_name(const char *pci_addr);
