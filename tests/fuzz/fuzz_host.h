// What the fuzz targets that need a host share: a simulated host built
// afresh for every input, seen through an overlay that
//   - serves chosen files and shell answers with the input's text,
//   - lets a target rewrite the management controller's answers, and
//   - keeps every real path the input can name inside one scratch
//     directory, so that no input reads or writes the machine's own files:
//     relative paths land in its working directory (work_dir), a standard
//     stream may be reopened only there or onto "/dev/null", and absolute
//     paths outside the simulated trees and the state directory are refused.
// Header-only so that each target stays one translation unit.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/zqx_ioctl.h"
#include "kernel/vfs.h"
#include "nv/nv.h"
#include "sim.h"
#include "sys/os.h"

namespace fuzz {

// A broken property is a crash the fuzzer keeps as its finding. The report
// names the property; it goes where the sanitizers report, which stays the
// fuzzer's own standard error whatever the input does with descriptor 2.
[[noreturn]] inline void property_failed(const char *what, const char *file, int line) {
  char text[512];
  std::snprintf(text, sizeof text, "property failed: %s (%s:%d)", what, file, line);
  __sanitizer_report_error_summary(text);
  std::abort();
}
#define FUZZ_REQUIRE(cond) ((cond) ? (void)0 : ::fuzz::property_failed(#cond, __FILE__, __LINE__))

// Consumes an input front to back; reads past the end give zeros and empty
// texts, so every input is a complete script.
class reader {
 public:
  reader(const uint8_t *data, size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - at_); }
  uint8_t byte() { return at_ == end_ ? 0 : *at_++; }
  uint16_t le16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  std::vector<uint8_t> bytes(size_t n) {
    n = std::min(n, left());
    std::vector<uint8_t> out(at_, at_ + n);
    at_ += n;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(left()); }
  // Text up to the next NUL (dropped) or the end.
  std::string field() {
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(at_, 0, left()));
    const uint8_t *stop = nul ? nul : end_;
    std::string out(reinterpret_cast<const char *>(at_), static_cast<size_t>(stop - at_));
    at_ = nul ? nul + 1 : end_;
    return out;
  }

 private:
  const uint8_t *at_;
  const uint8_t *end_;
};

// One private directory per fuzzing process, removed when it exits normally.
inline const std::string &scratch_dir() {
  static const std::string dir = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqfuzz-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    std::string made(buf.data());
    static std::string for_exit;
    for_exit = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(for_exit, ec);
    });
    return made;
  }();
  return dir;
}

// Leaves the directory existing and empty.
inline void empty_dir(const std::string &dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    std::filesystem::remove_all(it->path(), ec);
  if (ec) std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

// Where the input's relative paths lead: the tools' working directory.
inline const std::string &work_dir() {
  static const std::string dir = [] {
    std::string made = scratch_dir() + "/cwd";
    std::filesystem::create_directories(made);
    return made;
  }();
  return dir;
}

// The controller's answer to one MCDI request, as the overlay hands it to a
// target's rewriter after the simulated controller has answered.
struct mcdi_exchange {
  int version;          // 1 or 2
  unsigned command;     // the request's command number
  uint8_t *record;      // zqx_mcdi_request or zqx_mcdi_request2 bytes
  int ioctl_rc;         // what the ioctl returns; set with ioctl_errno to fail it
  int ioctl_errno;
};

class overlay final : public sys::os {
 public:
  explicit overlay(sim::kernel &k) : k_(k) {}

  // The file at path (absolute, inside the simulated trees) reads text.
  void replace_file(const std::string &path, std::string text) { files_[path] = std::move(text); }
  // The command prints output and ends with status.
  void replace_shell(const std::string &command, int status, std::string output) {
    shells_[command] = {status, std::move(output)};
  }
  // The directory lists these names besides its own.
  void add_dir_entries(const std::string &path, std::vector<std::string> names) { dirs_[path] = std::move(names); }
  std::function<void(mcdi_exchange *)> rewrite_mcdi;
  // Whether the run may have left something in the tools' state directory,
  // or changed the working directory.
  bool state_changed() const { return state_changed_; }
  bool work_changed() const { return work_changed_; }

  int open(const char *path, int flags, mode_t mode) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    auto it = files_.find(p);
    if (it == files_.end()) {
      if (flags & (O_ACCMODE | O_CREAT | O_TRUNC)) note_change(p);
      return k_.open(p.c_str(), flags, mode);
    }
    if ((flags & O_ACCMODE) != O_RDONLY) return fail(EACCES);
    int fd = next_fd_++;
    own_[fd] = {it->second, 0};
    return fd;
  }
  ssize_t read(int fd, void *buf, size_t len) override {
    auto it = own_.find(fd);
    if (it == own_.end()) return k_.read(fd, buf, len);
    own_file &f = it->second;
    size_t n = f.offset >= f.text.size() ? 0 : std::min(len, f.text.size() - f.offset);
    std::memcpy(buf, f.text.data() + f.offset, n);
    f.offset += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(int fd, const void *buf, size_t len) override {
    if (own_.count(fd)) return fail(EBADF);
    return k_.write(fd, buf, len);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    auto it = own_.find(fd);
    if (it == own_.end()) return k_.lseek(fd, offset, whence);
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(it->second.offset)
                 : whence == SEEK_END ? static_cast<off_t>(it->second.text.size()) : -1;
    if (base < 0 || base + offset < 0) return fail(EINVAL);
    it->second.offset = static_cast<size_t>(base + offset);
    return base + offset;
  }
  int close(int fd) override {
    sockets_.erase(fd);
    if (own_.erase(fd)) return 0;
    return k_.close(fd);
  }
  int stat(const char *path, struct ::stat *st) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    auto it = files_.find(p);
    if (it == files_.end()) return k_.stat(p.c_str(), st);
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(it->second.size());
    return 0;
  }
  int fstat(int fd, struct ::stat *st) override {
    auto it = own_.find(fd);
    if (it == own_.end()) return k_.fstat(fd, st);
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0444;
    st->st_size = static_cast<off_t>(it->second.text.size());
    return 0;
  }
  int list_dir(const char *path, std::vector<std::string> *names) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    int n = k_.list_dir(p.c_str(), names);
    auto it = dirs_.find(p);
    if (n < 0 || it == dirs_.end()) return n;
    names->insert(names->end(), it->second.begin(), it->second.end());
    return static_cast<int>(names->size());
  }
  int mkdir(const char *path, mode_t mode) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    note_change(p);
    return k_.mkdir(p.c_str(), mode);
  }
  int mknod(const char *path, mode_t mode, dev_t dev) override {
    std::string p;
    // Real device nodes are never made: only the simulator's own.
    if (!admit(path, &p)) return -1;
    if (!sim::is_virtual_path(p) && !sim::is_state_path(p)) return fail(EPERM);
    note_change(p);
    return k_.mknod(p.c_str(), mode, dev);
  }
  int unlink(const char *path) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    note_change(p);
    return k_.unlink(p.c_str());
  }
  int rename(const char *from, const char *to) override {
    std::string f, t;
    return admit(from, &f) && admit(to, &t) ? k_.rename(f.c_str(), t.c_str()) : -1;
  }
  int socket(int domain, int type, int protocol) override {
    int fd = k_.socket(domain, type, protocol);
    if (fd >= 0) sockets_.insert(fd);
    return fd;
  }
  int ioctl(int fd, unsigned long request, void *arg) override {
    uint8_t *record = nullptr;
    unsigned cmd_word = 0;
    if (request == SIOCZQX && rewrite_mcdi) envelope(fd, arg, &record, &cmd_word);
    unsigned command = 0;
    int version = 0;
    if (record && cmd_word == ZQX_MCDI_REQUEST) {
      version = 1;
      command = record[offsetof(zqx_mcdi_request, cmd)];
    } else if (record && cmd_word == ZQX_MCDI_REQUEST2) {
      version = 2;
      command = record[offsetof(zqx_mcdi_request2, cmd)] | record[offsetof(zqx_mcdi_request2, cmd) + 1] << 8;
    }
    int rc = k_.ioctl(fd, request, arg);
    if (version == 0) return rc;
    mcdi_exchange x{version, command, record, rc, rc < 0 ? errno : 0};
    rewrite_mcdi(&x);
    if (x.ioctl_rc < 0) errno = x.ioctl_errno;
    return x.ioctl_rc;
  }
  int flock(int fd, int operation) override { return own_.count(fd) ? 0 : k_.flock(fd, operation); }
  int uname(struct utsname *buf) override { return k_.uname(buf); }
  uid_t geteuid() override { return k_.geteuid(); }
  int run_shell(const char *command) override {
    auto it = shells_.find(command);
    if (it == shells_.end()) return k_.run_shell(command);
    return it->second.status << 8;
  }
  int run_shell_output(const char *command, std::string *output) override {
    auto it = shells_.find(command);
    if (it == shells_.end()) return k_.run_shell_output(command, output);
    *output = it->second.output;
    return it->second.status << 8;
  }
  void sleep_us(unsigned long usec) override { k_.sleep_us(usec); }
  time_t now() override { return k_.now(); }
  void system_log(int priority, const char *message) override { k_.system_log(priority, message); }
  // A standard stream goes only to a file of the scratch directory or to
  // "/dev/null": the simulator hands every other path to the real host.
  FILE *reopen_stream(const char *path, const char *mode, FILE *stream) override {
    std::string p;
    if (!admit(path, &p)) return nullptr;
    if (p != "/dev/null" && !in_work_dir(p)) {
      errno = EACCES;
      return nullptr;
    }
    note_change(p);
    return k_.reopen_stream(p.c_str(), mode, stream);
  }
  int fsync(int fd) override { return own_.count(fd) ? 0 : k_.fsync(fd); }
  int lstat(const char *path, struct ::stat *st) override {
    std::string p;
    if (!admit(path, &p)) return -1;
    if (files_.count(p)) return stat(path, st);
    return k_.lstat(p.c_str(), st);
  }

 private:
  struct own_file {
    std::string text;
    size_t offset;
  };
  struct shell_answer {
    int status;
    std::string output;
  };

  static bool in_work_dir(const std::string &p) { return p.compare(0, work_dir().size() + 1, work_dir() + "/") == 0; }
  void note_change(const std::string &admitted) {
    if (sim::is_state_path(admitted)) state_changed_ = true;
    if (in_work_dir(admitted)) work_changed_ = true;
  }

  static int fail(int err) {
    errno = err;
    return -1;
  }

  // Simulated trees and the state directory go to the simulator; "/dev/null"
  // stays itself; a relative path without ".." lands in the scratch
  // directory. Anything else would be a real file of this machine.
  static bool admit(const char *path, std::string *out) {
    std::string_view p(path);
    if (!p.empty() && p[0] == '/') {
      std::string n = sim::normalize_path(std::string(p));
      if (sim::is_virtual_path(n) || sim::is_state_path(n) || n == "/dev/null") {
        *out = n;
        return true;
      }
      errno = EACCES;
      return false;
    }
    if (p.empty()) {
      errno = ENOENT;
      return false;
    }
    for (size_t at = 0; at <= p.size();) {
      size_t slash = p.find('/', at);
      if (slash == std::string_view::npos) slash = p.size();
      if (p.substr(at, slash - at) == "..") {
        errno = EACCES;
        return false;
      }
      at = slash + 1;
    }
    *out = work_dir() + "/" + std::string(p);
    return true;
  }

  void envelope(int fd, void *arg, uint8_t **record, unsigned *cmd_word) {
    if (sockets_.count(fd)) {
      auto *ifr = static_cast<struct ifreq *>(arg);
      auto *sock = reinterpret_cast<uint8_t *>(ifr->ifr_data);
      *cmd_word = sock[offsetof(zqx_sock_ioctl, cmd)] | sock[offsetof(zqx_sock_ioctl, cmd) + 1] << 8;
      *record = sock + offsetof(zqx_sock_ioctl, u);
    } else {
      auto *ctl = static_cast<uint8_t *>(arg);
      *cmd_word = ctl[offsetof(zqx_ioctl, cmd)] | ctl[offsetof(zqx_ioctl, cmd) + 1] << 8;
      *record = ctl + offsetof(zqx_ioctl, u);
    }
  }

  sim::kernel &k_;
  std::map<std::string, std::string> files_;
  std::map<std::string, shell_answer> shells_;
  std::map<std::string, std::vector<std::string>> dirs_;
  std::map<int, own_file> own_;
  std::set<int> sockets_;
  int next_fd_ = 20000;  // clear of real descriptors and of the simulator's
  bool state_changed_ = false;
  bool work_changed_ = false;
};

// One input's host: the model, its kernel and the overlay, installed as the
// seam for the run and removed after it, and the library's run context for
// a target that calls the library itself (a tool's main routine makes its
// own): nothing one input learns or latches reaches the next.
class run {
 public:
  explicit run(sim::host model) : host_(std::move(model)) {
    host_.state_dir = state_dir_path();
    kernel_ = std::make_unique<sim::kernel>(host_);
    kernel_->log().keep(false);  // no property reads it
    overlay_ = std::make_unique<fuzz::overlay>(*kernel_);
    sys::install(*overlay_);
  }
  ~run() {
    sys::install(sys::real_os());
    if (overlay_->state_changed()) empty_dir(state_dir_path());
  }
  run(const run &) = delete;
  run &operator=(const run &) = delete;

  sim::host &model() { return host_; }
  fuzz::overlay &os() { return *overlay_; }
  // Reads the host afresh, as the library's own tests do: a target may
  // change the host between calls.
  run_context *context() { return &context_; }

  // The tools' state directory, empty at the start of every input: a run
  // that may have written to it empties it when it ends. Most runs leave it
  // alone, and listing or remaking a directory costs more than many inputs.
  static const std::string &state_dir_path() {
    static const std::string dir = [] {
      std::string made = scratch_dir() + "/state";
      empty_dir(made);
      return made;
    }();
    return dir;
  }

 private:
  sim::host host_;
  std::unique_ptr<sim::kernel> kernel_;
  std::unique_ptr<fuzz::overlay> overlay_;
  run_context context_{run_facts::read_afresh};
};

// A built-in template, made once per process and copied for each input.
// Copying megabytes of flash for every input, and freeing it after, cost
// more than most runs: the copy's partitions hold erased flash made only
// when read, or name a file of the scratch directory that holds the
// template's bytes and is read only when the run looks at them. A run that
// changes a partition changes its own copy; the file stays as it was.
inline const sim::host &template_host(const char *name) {
  static std::map<std::string, sim::host> made;
  auto it = made.find(name);
  if (it == made.end()) {
    sim::host h;
    if (!sim::make_template(name, &h)) std::abort();
    std::string flash = scratch_dir() + "/template-" + name;
    std::filesystem::create_directories(flash);
    for (size_t a = 0; a < h.adapters.size(); a++) {
      for (size_t i = 0; i < h.adapters[a].partitions.size(); i++) {
        sim::partition &p = h.adapters[a].partitions[i];
        const std::vector<uint8_t> &bytes = std::as_const(p.contents).bytes();
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; })) {
          p.contents = sim::flash_contents::erased(p.size);
          continue;
        }
        std::string name = std::to_string(a) + "-" + std::to_string(i) + ".bin";
        std::string file = flash + "/" + name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) std::abort();
        p.contents = sim::flash_contents::in_file(flash, name, p.size);
      }
    }
    it = made.emplace(name, std::move(h)).first;
  }
  return it->second;
}

}  // namespace fuzz
