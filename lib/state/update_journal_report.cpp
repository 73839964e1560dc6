/*
 * Turns the update journal into what an operator sees: warnings on standard error for each
 * unfinished update or disbelieved file, and a list of unfinished updates for other callers.
 * report_unfinished_updates and unfinished_updates both draw on update_journal_list; the first
 * prints every file's entry or problem, the second keeps only sound entries. The text helpers
 * build the list of kinds, the start time in UTC and a shell command, quoted where needed, that
 * finishes the update.
 */
#include "state/update_journal_report.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "device/pci_address.h"
#include "firmware/firmware_kind_name.h"
#include "firmware/firmware_types.h"
#include "state/state_dir.h"

namespace {

// As the update tool names the kinds in its own messages (its catalogue's
// user names, which a unit test holds these to).
const char *const kind_names[] = {
    "PHY firmware", nullptr, "Boot ROM", "controller firmware", nullptr, nullptr, "FPGA bitfile",
    "Diagnostic FPGA bitfile", "HXE firmware", nullptr, "CPLD bitfile", "MUM firmware", "UEFI ROM",
    "Bundle firmware",
};

// Words a shell takes as they are; anything else goes in single quotes.
std::string shell_word(const std::string &word) {
  // An empty word is not plain and so becomes ''; a word of only letters, digits and the listed
  // punctuation is left bare.
  bool plain = !word.empty();
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("_-./:=@%+,", c)) plain = false;
  if (plain) return word;
  std::string quoted = "'";
  // Inside single quotes only the quote itself is special, so it is closed, escaped and reopened:
  // it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void report_entry(const update_journal_entry &e) {
  std::fprintf(stderr, zq_text("Warning: the update of %1$s (%2$s) that started at %3$s did not finish: %4$s.\n"),
               e.netif_name.c_str(), e.pci_addr.c_str(), update_journal_time_text(e.started).c_str(),
               update_journal_kinds_text(e).c_str());
  std::fprintf(stderr, zq_text("To finish it, run: %s\n"), update_journal_finishing_command(e).c_str());
}

void report_problem(const update_journal_file &f) {
  std::string why = update_journal_problem_text(f.problem);
  if (f.problem == UPDATE_JOURNAL_UNREADABLE) why += std::string(": ") + std::strerror(f.read_errno);
  std::fprintf(stderr,
               zq_text("Warning: the update journal entry %1$s/%2$s is not believed (%3$s); it is kept for "
                       "inspection and nothing is written from it.\n"),
               UPDATE_JOURNAL_DIR, f.name.c_str(), why.c_str());
}

}  // namespace

const char *firmware_kind_user_name(uint32_t type) {
  // Indexes the table by type: types 1, 4, 5 and 9, and every type from 14 on, have no name and
  // give nullptr.
  return type < sizeof kind_names / sizeof kind_names[0] ? kind_names[type] : nullptr;
}

std::string update_journal_kinds_text(const update_journal_entry &e) {
  std::string text;
  for (const update_journal_kind &k : e.kinds) {
    if (!text.empty()) text += ", ";
    const char *name = firmware_kind_user_name(k.type);
    // A named kind is translated through the catalogue; an unnamed one is numbered, as in
    // "firmware of type 4".
    if (name) {
      text += zq_text(name);
    } else {
      char unnamed[32];
      std::snprintf(unnamed, sizeof unnamed, zq_text("firmware of type %u"), k.type);
      text += unnamed;
    }
    // An iPXE version is shown as a word and a null version not at all.
    if (version_is_ipxe(k.version)) {
      text += zq_text(" iPXE");
    } else if (!version_is_null(k.version)) {
      char version[VERSION_STRING_SIZE];
      text += " ";
      text += version_string(version, k.version, false);
    }
  }
  // An entry with no kinds reads as "its configuration".
  return text.empty() ? zq_text("its configuration") : text;
}

std::string update_journal_finishing_command(const update_journal_entry &e) {
  std::string cmd = "zqupdate";
  if (e.action == UPDATE_JOURNAL_RESTORE_BOOTROM) {
    cmd += " --restore-bootrom";
  } else {
    cmd += " --write";
    if (e.options & UPDATE_JOURNAL_IPXE_IMAGE)
      cmd += " " + shell_word("--ipxe-image=" + e.image_path);
    else if (!e.image_path.empty())
      cmd += " " + shell_word("--image=" + e.image_path);
    if ((e.options & UPDATE_JOURNAL_FORCE) && !(e.options & UPDATE_JOURNAL_IPXE_IMAGE)) cmd += " --force";
    if (e.options & UPDATE_JOURNAL_FAKE_V1) cmd += " --fake-v1";
    if (e.options & UPDATE_JOURNAL_FAKE_V9) cmd += " --fake-v9";
  }
  // The PCI address names the port even when the interface has another
  // name after a reboot or a driver reload; an entry without a well-formed
  // one falls back to the interface.
  std::optional<pci_addr_nums> pci = pci_addr_from_driver(e.pci_addr);
  // The interface name is shell-quoted, since it comes from the entry as stored.
  return cmd + " -i " + (pci ? pci_addr_text(*pci) : shell_word(e.netif_name));
}

std::string update_journal_time_text(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  char text[64];
  // gmtime_r fails for a time it cannot break down, and strftime returns 0 when the text does not
  // fit; in either case the raw seconds are printed.
  if (!gmtime_r(&t, &utc) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(seconds));
  return text;
}

void report_unfinished_updates() {
  keep_errno keep;
  std::vector<update_journal_file> files;
  if (update_journal_list(&files) < 0) {
    int err = errno;
    // update_journal_list does not say which directory it refused, so the state directory is
    // checked again; err is taken first because this check overwrites errno.
    bool state_refused = state_dir_check(ZQ_STATE_DIR) < 0 && errno != ENOENT;
    report_state_dir_refused(state_refused ? ZQ_STATE_DIR : UPDATE_JOURNAL_DIR, err);
    std::fputs(zq_text("Warning: the update journal cannot be read: whether an earlier update did not finish is "
                       "not known.\n"),
               stderr);
    return;
  }
  for (const update_journal_file &f : files) {
    if (f.problem == UPDATE_JOURNAL_OK)
      report_entry(f.entry);
    else
      report_problem(f);
  }
}

std::vector<unfinished_update> unfinished_updates() {
  keep_errno keep;
  std::vector<unfinished_update> out;
  std::vector<update_journal_file> files;
  // A journal that cannot be read yields an empty list, without the warning
  // report_unfinished_updates prints.
  if (update_journal_list(&files) < 0) return out;
  for (const update_journal_file &f : files) {
    if (f.problem != UPDATE_JOURNAL_OK) continue;
    const update_journal_entry &e = f.entry;
    unfinished_update u{e.netif_name, e.pci_addr, {}, ""};
    for (const update_journal_kind &k : e.kinds)
      if (const char *name = firmware_kind_name(k.type)) u.kinds.emplace_back(name);
    time_t t = static_cast<time_t>(e.started);
    struct tm utc;
    char text[32] = "";
    // started stays empty when gmtime_r fails.
    if (gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    u.started = text;
    out.push_back(std::move(u));
  }
  return out;
}
