/*
 * Turns journal entries into the fixed little-endian file layout and back, and reads, saves and
 * removes the per-port files. update_journal_encode lays out the header, kinds, path and copies in
 * a zeroed buffer and fills in each checksum only after what it covers is written.
 * update_journal_decode checks sizes, counts, checksums and fields before it relies on anything
 * that follows them, and hands the kinds and copies to helpers. update_journal_save encodes,
 * decodes its own output to refuse anything that would not read back the same, readies both
 * directories and saves durably. update_journal_list checks both directories, reads each
 * non-temporary file without following links and decodes it, recording a problem per file instead
 * of stopping.
 */
#include "state/update_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/messages.h"
#include "base/utils.h"
#include "state/durable_file.h"
#include "state/state_dir.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

constexpr size_t HEADER = sizeof(update_journal_header_t);
constexpr size_t KIND = sizeof(update_journal_kind_t);
constexpr size_t COPY = sizeof(update_journal_copy_t);
// The header and each copy descriptor use 16-byte name fields; put_name keeps at most 15 bytes, so
// a NUL always ends the name.
constexpr size_t NAME_FIELD = 16;
constexpr uint32_t COPY_HAS_NEXT = 0x1;
constexpr const char *TEMPORARY_SUFFIX = ".tmp";

// Rounds up to a multiple of 4 by adding 3 and clearing the two low bits: 10 gives 12, 12 stays
// 12, 0 stays 0.
size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Zeroes the whole field first, so a short name leaves the NUL padding get_name demands; a name of
// 16 bytes or more is cut to 15, which update_journal_save catches by comparing the decoded name.
void put_name(uint8_t *at, const std::string &name) {
  std::memset(at, 0, NAME_FIELD);
  std::memcpy(at, name.data(), std::min(name.size(), NAME_FIELD - 1));
}

// The four 16-bit parts go in the order a, b, c, d, matching the version[4] and extra[4] arrays of
// the kind record.
void put_version(uint8_t *at, firmware_version v) {
  put_le16(at, v.a);
  put_le16(at + 2, v.b);
  put_le16(at + 4, v.c);
  put_le16(at + 6, v.d);
}

firmware_version get_version(const uint8_t *at) {
  return {get_le16(at), get_le16(at + 2), get_le16(at + 4), get_le16(at + 6)};
}

// A name field: printable text ended by a NUL within the field, NULs after.
bool get_name(const uint8_t *at, std::string *out) {
  // strnlen stops at the field's end, so an unterminated field gives 16 and is refused like an
  // empty one; bytes from 0x80 up pass, and only ASCII controls, space and DEL fail.
  size_t len = ::strnlen(reinterpret_cast<const char *>(at), NAME_FIELD);
  if (len == 0 || len == NAME_FIELD) return false;
  // Interface names may be UTF-8; no control character or space is printed back.
  for (size_t i = 0; i < len; i++)
    if (at[i] < 0x21 || at[i] == 0x7F) return false;
  // Every byte after the NUL must be zero, as put_name writes them, so nothing can sit hidden
  // behind the name.
  for (size_t i = len; i < NAME_FIELD; i++)
    if (at[i] != 0) return false;
  out->assign(reinterpret_cast<const char *>(at), len);
  return true;
}

// What is printed back to the operator from an entry must not carry
// control characters: an edited file could otherwise drive the terminal.
bool printable_path(const uint8_t *at, size_t len) {
  // Unlike names, a path may hold spaces (0x20); a path of length 0 passes, as for an entry with
  // no image file.
  for (size_t i = 0; i < len; i++)
    if (at[i] < 0x20 || at[i] == 0x7F) return false;
  return true;
}

// Checks reserved fields and padding, which encode always leaves zero because its buffer starts
// zeroed.
bool zero(const uint8_t *at, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (at[i]) return false;
  return true;
}

// The bytes from the start of the file to the end of the padded path, where the copies begin: two
// kinds and a 10-byte path give 96 + 64 + 12 = 172.
size_t meta_size(size_t kinds, size_t path_len) { return HEADER + kinds * KIND + padded(path_len); }

// The checksum starts at started_lo (offset 16), so magic, format, header_size, total_size and
// meta_crc itself lie outside it; those are each checked against fixed values or the file length
// instead. For a meta_end of 172 it covers 156 bytes.
uint32_t meta_crc(const uint8_t *file, size_t meta_end) {
  constexpr size_t from = offsetof(update_journal_header_t, started_lo);
  return crc32_partial({file + from, meta_end - from}, 0);
}

// The caller has already checked meta_end against the file length, so every read here stays inside
// the file. The state must be one of the two known values and reserved must be zero; version and
// extra are taken as they are.
update_journal_problem decode_kinds(const uint8_t *at, size_t count, update_journal_entry *out) {
  out->kinds.clear();
  for (size_t i = 0; i < count; i++, at += KIND) {
    update_journal_kind k;
    k.type = get_le32(at + offsetof(update_journal_kind_t, type));
    k.subtype = get_le32(at + offsetof(update_journal_kind_t, subtype));
    k.version = get_version(at + offsetof(update_journal_kind_t, version));
    k.extra = get_version(at + offsetof(update_journal_kind_t, extra));
    k.state = get_le32(at + offsetof(update_journal_kind_t, state));
    if (k.state != UPDATE_JOURNAL_KIND_STARTED && k.state != UPDATE_JOURNAL_KIND_WRITTEN)
      return UPDATE_JOURNAL_BAD_FIELD;
    if (get_le32(at + offsetof(update_journal_kind_t, reserved)) != 0) return UPDATE_JOURNAL_BAD_FIELD;
    out->kinds.push_back(k);
  }
  return UPDATE_JOURNAL_OK;
}

// The copies from `at` to the end of the file, exactly `count` of them.
update_journal_problem decode_copies(const uint8_t *at, const uint8_t *end, size_t count,
                                     update_journal_entry *out) {
  out->copies.clear();
  // Each copy is checked in order: room for its descriptor, the descriptor's own checksum, the
  // name, the flags, the size bounds, room for the padded data, the data checksum and zero
  // padding. The descriptor checksum comes first, so no field is trusted before it passes.
  for (size_t i = 0; i < count; i++) {
    if (static_cast<size_t>(end - at) < COPY) return UPDATE_JOURNAL_WRONG_SIZE;
    if (crc32_partial({at, offsetof(update_journal_copy_t, desc_crc)}, 0) !=
        get_le32(at + offsetof(update_journal_copy_t, desc_crc)))
      return UPDATE_JOURNAL_BAD_CHECKSUM;
    update_journal_copy c;
    if (!get_name(at, &c.pci_addr)) return UPDATE_JOURNAL_BAD_FIELD;
    c.part_type = get_le32(at + offsetof(update_journal_copy_t, part_type));
    uint32_t size = get_le32(at + offsetof(update_journal_copy_t, size));
    uint32_t flags = get_le32(at + offsetof(update_journal_copy_t, flags));
    // Only bit 0 is defined; any other set bit is refused as a value no update writes.
    if (flags & ~COPY_HAS_NEXT) return UPDATE_JOURNAL_BAD_FIELD;
    c.has_next = flags & COPY_HAS_NEXT;
    c.next_crc = get_le32(at + offsetof(update_journal_copy_t, next_crc));
    if (!c.has_next && c.next_crc != 0) return UPDATE_JOURNAL_BAD_FIELD;
    // A size of 0 or one above UPDATE_JOURNAL_MAX_COPY is refused before any of the data is looked
    // at.
    if (size == 0 || size > UPDATE_JOURNAL_MAX_COPY) return UPDATE_JOURNAL_WRONG_SIZE;
    at += COPY;
    if (static_cast<size_t>(end - at) < padded(size)) return UPDATE_JOURNAL_WRONG_SIZE;
    // The data CRC sits in the descriptor just stepped over, hence at - COPY.
    if (crc32_partial({at, size}, 0) != get_le32(at - COPY + offsetof(update_journal_copy_t, crc)))
      return UPDATE_JOURNAL_BAD_CHECKSUM;
    if (!zero(at + size, padded(size) - size)) return UPDATE_JOURNAL_BAD_FIELD;
    c.bytes.assign(at, at + size);
    at += padded(size);
    out->copies.push_back(std::move(c));
  }
  // Bytes left after the last copy mean the sizes disagree, so the copies must end exactly at the
  // end of the file.
  return at == end ? UPDATE_JOURNAL_OK : UPDATE_JOURNAL_WRONG_SIZE;
}

}  // namespace

const char *update_journal_problem_text(update_journal_problem problem) {
  switch (problem) {
    case UPDATE_JOURNAL_OK: return zq_text("sound");
    case UPDATE_JOURNAL_NOT_AN_ENTRY: return zq_text("not a journal entry");
    case UPDATE_JOURNAL_UNKNOWN_FORMAT: return zq_text("a format this version does not know");
    case UPDATE_JOURNAL_WRONG_SIZE: return zq_text("cut short or sizes that do not add up");
    case UPDATE_JOURNAL_BAD_CHECKSUM: return zq_text("a checksum does not match");
    case UPDATE_JOURNAL_BAD_FIELD: return zq_text("a value no update writes");
    case UPDATE_JOURNAL_WRONG_NAME: return zq_text("it names another port than its file");
    case UPDATE_JOURNAL_NOT_ROOTS: return zq_text("not a regular file that only root may write");
    case UPDATE_JOURNAL_UNREADABLE: return zq_text("it cannot be read");
  }
  // Reached only for a value outside the enum, such as an integer cast to it.
  return zq_text("not a journal entry");
}

// Builds the file in a buffer that starts zeroed, so reserved fields, unused name bytes and all
// padding are zero without being written. The path is cut to UPDATE_JOURNAL_MAX_PATH bytes and the
// counts are stored in 16 bits; update_journal_save refuses an entry these would change by
// decoding the result.
std::vector<uint8_t> update_journal_encode(const update_journal_entry &e) {
  size_t path_len = std::min(e.image_path.size(), UPDATE_JOURNAL_MAX_PATH);
  size_t meta_end = meta_size(e.kinds.size(), path_len);
  size_t total = meta_end;
  for (const auto &c : e.copies) total += COPY + padded(c.bytes.size());
  std::vector<uint8_t> out(total, 0);
  uint8_t *h = out.data();
  put_le32(h + offsetof(update_journal_header_t, magic), UPDATE_JOURNAL_MAGIC);
  put_le16(h + offsetof(update_journal_header_t, format), UPDATE_JOURNAL_FORMAT);
  put_le16(h + offsetof(update_journal_header_t, header_size), HEADER);
  put_le32(h + offsetof(update_journal_header_t, total_size), static_cast<uint32_t>(total));
  // The signed start is stored as the two 32-bit halves of its bit pattern; decode joins them
  // again and then refuses negative values.
  uint64_t started = static_cast<uint64_t>(e.started);
  put_le32(h + offsetof(update_journal_header_t, started_lo), static_cast<uint32_t>(started));
  put_le32(h + offsetof(update_journal_header_t, started_hi), static_cast<uint32_t>(started >> 32));
  put_le32(h + offsetof(update_journal_header_t, action), e.action);
  put_le32(h + offsetof(update_journal_header_t, options), e.options);
  put_le32(h + offsetof(update_journal_header_t, if_flags), static_cast<uint32_t>(e.if_flags));
  put_le16(h + offsetof(update_journal_header_t, kind_count), static_cast<uint16_t>(e.kinds.size()));
  put_le16(h + offsetof(update_journal_header_t, copy_count), static_cast<uint16_t>(e.copies.size()));
  put_le16(h + offsetof(update_journal_header_t, path_len), static_cast<uint16_t>(path_len));
  put_name(h + offsetof(update_journal_header_t, pci_addr), e.pci_addr);
  put_name(h + offsetof(update_journal_header_t, netif_name), e.netif_name);
  uint8_t *at = h + HEADER;
  for (const auto &k : e.kinds) {
    put_le32(at + offsetof(update_journal_kind_t, type), k.type);
    put_le32(at + offsetof(update_journal_kind_t, subtype), k.subtype);
    put_version(at + offsetof(update_journal_kind_t, version), k.version);
    put_version(at + offsetof(update_journal_kind_t, extra), k.extra);
    put_le32(at + offsetof(update_journal_kind_t, state), k.state);
    at += KIND;
  }
  std::memcpy(at, e.image_path.data(), path_len);
  // meta_crc is written only after the kinds and path are in place, because it covers them.
  put_le32(h + offsetof(update_journal_header_t, meta_crc), meta_crc(h, meta_end));
  at = h + meta_end;
  for (const auto &c : e.copies) {
    put_name(at, c.pci_addr);
    put_le32(at + offsetof(update_journal_copy_t, part_type), c.part_type);
    put_le32(at + offsetof(update_journal_copy_t, size), static_cast<uint32_t>(c.bytes.size()));
    put_le32(at + offsetof(update_journal_copy_t, crc), crc32_partial(c.bytes, 0));
    put_le32(at + offsetof(update_journal_copy_t, flags), c.has_next ? COPY_HAS_NEXT : 0);
    put_le32(at + offsetof(update_journal_copy_t, next_crc), c.has_next ? c.next_crc : 0);
    // desc_crc covers the first 36 bytes of the descriptor, so it is computed only after every
    // other descriptor field is written.
    put_le32(at + offsetof(update_journal_copy_t, desc_crc),
             crc32_partial({at, offsetof(update_journal_copy_t, desc_crc)}, 0));
    std::memcpy(at + COPY, c.bytes.data(), c.bytes.size());
    // The copies follow the padded path directly at meta_end: each is a descriptor, then its data
    // padded to a multiple of 4.
    at += COPY + padded(c.bytes.size());
  }
  return out;
}

// Checks run from the most basic outward: magic and length, format, total size, counts, then the
// meta checksum, and each later read relies on an earlier bound. Fields go into *out as they pass,
// so a failure leaves it partly filled.
update_journal_problem update_journal_decode(std::span<const uint8_t> bytes, update_journal_entry *out) {
  const uint8_t *file = bytes.data();
  size_t len = bytes.size();
  if (len < HEADER || get_le32(file + offsetof(update_journal_header_t, magic)) != UPDATE_JOURNAL_MAGIC)
    return UPDATE_JOURNAL_NOT_AN_ENTRY;
  if (get_le16(file + offsetof(update_journal_header_t, format)) != UPDATE_JOURNAL_FORMAT ||
      get_le16(file + offsetof(update_journal_header_t, header_size)) != HEADER)
    return UPDATE_JOURNAL_UNKNOWN_FORMAT;
  // total_size must equal the number of bytes given, so a file that was cut or extended is caught
  // here.
  if (get_le32(file + offsetof(update_journal_header_t, total_size)) != len || len > UPDATE_JOURNAL_MAX_FILE)
    return UPDATE_JOURNAL_WRONG_SIZE;
  size_t kinds = get_le16(file + offsetof(update_journal_header_t, kind_count));
  size_t copies = get_le16(file + offsetof(update_journal_header_t, copy_count));
  size_t path_len = get_le16(file + offsetof(update_journal_header_t, path_len));
  // Bounding the counts before meta_size keeps its result small, at most 96 + 64 × 32 + 4096 =
  // 6240, so the sum cannot overflow.
  if (kinds > UPDATE_JOURNAL_MAX_KINDS || copies > UPDATE_JOURNAL_MAX_COPIES || path_len > UPDATE_JOURNAL_MAX_PATH)
    return UPDATE_JOURNAL_BAD_FIELD;
  size_t meta_end = meta_size(kinds, path_len);
  if (meta_end > len) return UPDATE_JOURNAL_WRONG_SIZE;
  if (meta_crc(file, meta_end) != get_le32(file + offsetof(update_journal_header_t, meta_crc)))
    return UPDATE_JOURNAL_BAD_CHECKSUM;

  uint64_t started = get_le32(file + offsetof(update_journal_header_t, started_lo)) |
                     static_cast<uint64_t>(get_le32(file + offsetof(update_journal_header_t, started_hi))) << 32;
  out->started = static_cast<int64_t>(started);
  out->action = get_le32(file + offsetof(update_journal_header_t, action));
  out->options = get_le32(file + offsetof(update_journal_header_t, options));
  out->if_flags = static_cast<int32_t>(get_le32(file + offsetof(update_journal_header_t, if_flags)));
  if (out->action != UPDATE_JOURNAL_WRITE && out->action != UPDATE_JOURNAL_RESTORE_BOOTROM)
    return UPDATE_JOURNAL_BAD_FIELD;
  // A start after the year 9999 is no clock's, and would not print as a date.
  constexpr int64_t last_second_of_9999 = 253402300799;
  // options may hold only the four known bits, and if_flags may be -1 for none or a 16-bit flag
  // set.
  if ((out->options & ~UPDATE_JOURNAL_KNOWN_OPTIONS) || out->if_flags < -1 || out->if_flags > 0xFFFF ||
      out->started < 0 || out->started > last_second_of_9999)
    return UPDATE_JOURNAL_BAD_FIELD;
  if (get_le16(file + offsetof(update_journal_header_t, reserved0)) != 0 ||
      !zero(file + offsetof(update_journal_header_t, reserved), sizeof(update_journal_header_t::reserved)))
    return UPDATE_JOURNAL_BAD_FIELD;
  if (!get_name(file + offsetof(update_journal_header_t, pci_addr), &out->pci_addr) ||
      !get_name(file + offsetof(update_journal_header_t, netif_name), &out->netif_name))
    return UPDATE_JOURNAL_BAD_FIELD;
  // decode_kinds returns UPDATE_JOURNAL_OK, which is 0, on success, so any other problem converts
  // to true and is passed on.
  if (update_journal_problem p = decode_kinds(file + HEADER, kinds, out)) return p;
  // The path follows the kind records, and its padding up to a multiple of 4 must be zero.
  const uint8_t *path = file + HEADER + kinds * KIND;
  if (!printable_path(path, path_len) || !zero(path + path_len, padded(path_len) - path_len))
    return UPDATE_JOURNAL_BAD_FIELD;
  out->image_path.assign(reinterpret_cast<const char *>(path), path_len);
  return decode_copies(file + meta_end, file + len, copies, out);
}

// Refuses names that would leave the journal directory or clash with temporaries: "a.tmp" is the
// temporary name durable_save uses for "a", and update_journal_list skips such names.
std::string update_journal_file_name(const char *pci_addr) {
  std::string name(pci_addr);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.ends_with(TEMPORARY_SUFFIX))
    return "";
  return name;
}

namespace {

std::string entry_path(const std::string &name) { return std::string(UPDATE_JOURNAL_DIR) + "/" + name; }

// The file as it lies: a regular file that only root may write (no link
// followed), read whole.
update_journal_problem read_entry_file(const std::string &path, std::vector<uint8_t> *bytes, int *err) {
  sys::os &os = sys::host();
  // O_NOFOLLOW makes a link in the last step fail with ELOOP, which is reported as not root's.
  // O_NONBLOCK keeps the open of a FIFO from waiting, and fstat then refuses the FIFO as not a
  // regular file.
  sys::unique_fd fd(os.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.valid()) {
    *err = errno;
    return errno == ELOOP ? UPDATE_JOURNAL_NOT_ROOTS : UPDATE_JOURNAL_UNREADABLE;
  }
  struct stat st;
  if (os.fstat(fd.get(), &st) < 0) {
    *err = errno;
    return UPDATE_JOURNAL_UNREADABLE;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return UPDATE_JOURNAL_NOT_ROOTS;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UPDATE_JOURNAL_MAX_FILE) return UPDATE_JOURNAL_WRONG_SIZE;
  // One byte more than the size says, to see a file that grew meanwhile.
  bytes->resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    // Reads until end of file. Filling the whole buffer, one byte more than stat reported, means
    // the file grew, and it is refused as the wrong size. A file that shrank gives fewer bytes,
    // which decode's total_size check catches.
    ssize_t n = os.read(fd.get(), bytes->data() + got, bytes->size() - got);
    if (n < 0) {
      *err = errno;
      return UPDATE_JOURNAL_UNREADABLE;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == bytes->size()) return UPDATE_JOURNAL_WRONG_SIZE;
  }
  bytes->resize(got);
  return UPDATE_JOURNAL_OK;
}

}  // namespace

int update_journal_list(std::vector<update_journal_file> *out) {
  out->clear();
  // Nothing has been journalled where there is no state directory or no
  // journal in it; anything else about them must pass before it is read.
  if (state_dir_check(ZQ_STATE_DIR) < 0) return errno == ENOENT ? 0 : -1;
  // The journal directory is checked on its own as well, because an acceptable state directory
  // says nothing of what lies below it.
  if (state_dir_check(UPDATE_JOURNAL_DIR) < 0) return errno == ENOENT ? 0 : -1;
  std::vector<std::string> names;
  if (sys::host().list_dir(UPDATE_JOURNAL_DIR, &names) < 0) return errno == ENOENT ? 0 : -1;
  // Sorting gives the name order the listing promises, whatever order the directory returned.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    if (name == "." || name == ".." || name.ends_with(TEMPORARY_SUFFIX)) continue;
    // read_errno stays 0 unless read_entry_file sets it for a failed open, stat or read.
    update_journal_file f{name, UPDATE_JOURNAL_OK, 0, {}};
    std::vector<uint8_t> bytes;
    f.problem = read_entry_file(entry_path(name), &bytes, &f.read_errno);
    if (f.problem == UPDATE_JOURNAL_OK) f.problem = update_journal_decode(bytes, &f.entry);
    // A sound entry must name the port its file is named after, so one port's entry cannot stand
    // in another port's file.
    if (f.problem == UPDATE_JOURNAL_OK && f.entry.pci_addr != name) f.problem = UPDATE_JOURNAL_WRONG_NAME;
    out->push_back(std::move(f));
  }
  return 0;
}

// The name check and the round trip come before anything touches the disk, so an entry refused by
// them leaves the directories and files as they were.
int update_journal_save(const update_journal_entry &entry) {
  std::string name = update_journal_file_name(entry.pci_addr.c_str());
  if (name.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<uint8_t> bytes = update_journal_encode(entry);
  // An entry the next run would not believe protects nothing: the update is
  // refused now, before its first change, rather than stopped at the finish.
  update_journal_entry back;
  // The round trip catches what encode silently shortens: a 20-byte PCI address keeps only 15
  // bytes and a path beyond 4095 bytes is cut, and either then compares unequal.
  if (update_journal_decode(bytes, &back) != UPDATE_JOURNAL_OK || back.pci_addr != entry.pci_addr ||
      back.netif_name != entry.netif_name || back.image_path != entry.image_path ||
      back.kinds.size() != entry.kinds.size() || back.copies.size() != entry.copies.size()) {
    errno = EINVAL;
    return -1;
  }
  // The state directory is readied first with mode 0755, then the journal inside it with 0700;
  // state_dir_ready has already printed the reason for any refusal.
  for (auto [dir, mode] : {std::pair{ZQ_STATE_DIR, 0755}, std::pair{UPDATE_JOURNAL_DIR, 0700}})
    if (state_dir_ready(dir, static_cast<mode_t>(mode)) < 0) return -1;
  // Mode 0600 leaves the entry readable and writable only by its owner.
  return durable_save(entry_path(name).c_str(), 0600, {{bytes.data(), bytes.size()}});
}

int update_journal_remove(const char *pci_addr) {
  std::string name = update_journal_file_name(pci_addr);
  // update_journal_save refuses any name update_journal_file_name refuses, so no entry can exist
  // under it and there is nothing to remove.
  if (name.empty()) return 0;
  // An entry that is already gone counts as removed.
  if (durable_remove(entry_path(name).c_str()) < 0 && errno != ENOENT) return -1;
  return 0;
}
