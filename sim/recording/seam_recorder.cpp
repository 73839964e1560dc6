/*
 * Wraps the simulated kernel's calls, passing each through to k_ and noting it: counts by
 * operation and in total, the call numbers at which the kernel's change count moved, and, once
 * record_to has opened a file, a binary log. The log starts with a magic string and the argument
 * list, then holds 'B' records of distinct byte blobs and 'C' records of call entries that point
 * at blobs by file offset. note leaves errno as the wrapped call set it and can run a stop
 * callback after a chosen call.
 */
#include "recording/seam_recorder.h"

#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "device/zqx_ioctl.h"
#include "kernel/mtd_devices.h"

namespace sim {

namespace {

// One megabyte of stdio buffer, so the many small records reach the file in large writes.
constexpr size_t file_buffer = 1 << 20;

// Where an ioctl's answer lies and how long it is, as the driver and the
// controller fill it in: behind the ifreq's data pointer for ethtool and
// the private ioctl on a socket, in the record itself otherwise.
struct ioctl_answer {
  const void *at = nullptr;
  size_t len = 0;
  bool via_data = false;
};

// In ioctl this runs after the kernel has filled the answer; on a socket, ethtool answers are a
// drvinfo for ETHTOOL_GDRVINFO, an ethtool_value for ETHTOOL_RESET and four bytes for any other
// command.
ioctl_answer answer_of(unsigned long request, void *arg, bool control, uint32_t ethtool_cmd) {
  ioctl_answer a;
  if (!arg) return a;
  // On a socket these requests reach the answer through ifr_data; on the control descriptor
  // SIOCZQX takes its zqx_ioctl record directly.
  if ((request == SIOCETHTOOL || request == SIOCZQX) && !control) {
    struct ifreq ifr;
    std::memcpy(&ifr, arg, sizeof ifr);
    if (!ifr.ifr_data) return a;
    a.at = ifr.ifr_data;
    a.via_data = true;
    if (request == SIOCZQX) a.len = sizeof(zqx_sock_ioctl);
    else a.len = ethtool_cmd == ETHTOOL_GDRVINFO ? sizeof(ethtool_drvinfo)
                 : ethtool_cmd == ETHTOOL_RESET  ? sizeof(ethtool_value)
                                                 : sizeof(uint32_t);
    return a;
  }
  if (request == SIOCZQX) {
    a.at = arg;
    a.len = sizeof(zqx_ioctl);
  } else if (request == SIOCGIFHWADDR || request == SIOCGIFFLAGS || request == SIOCSIFFLAGS) {
    a.at = arg;
    a.len = sizeof(struct ifreq);
  }
  return a;  // MEMERASE and unknown requests hand nothing back
}

}  // namespace

// The name that keys an ioctl in the log, at most IFNAMSIZ bytes and ending at the first NUL;
// other requests and a null arg give an empty key, so no key blob is written.
std::string_view ioctl_target(unsigned long request, const void *arg) {
  if (!arg || (request != SIOCETHTOOL && request != SIOCZQX && request != SIOCGIFHWADDR &&
               request != SIOCGIFFLAGS && request != SIOCSIFFLAGS))
    return {};
  // The ifreq and the control device's record both start with the name.
  const char *name = static_cast<const char *>(arg);
  return std::string_view(name, ::strnlen(name, IFNAMSIZ));
}

const char *seam_op_name(seam_op op) {
  // names[i] names the op whose value is i, so this list follows seam_op's order and holds
  // seam_op_count entries.
  static const char *const names[seam_op_count] = {
      "open",   "read",  "write", "lseek", "close",   "stat",      "fstat",            "list_dir", "mkdir", "mknod",
      "unlink", "socket", "ioctl", "flock", "uname", "geteuid", "run_shell", "run_shell_output", "sleep_us", "now",
      "reopen_stream", "rename",
      "system_log", "fsync", "lstat"};
  return names[static_cast<size_t>(op)];
}

seam_recorder::~seam_recorder() {
  // Closes a file that finish_recording never closed, reporting nothing.
  if (file_) std::fclose(file_);
}

bool seam_recorder::record_to(const std::string &path, const std::vector<std::string> &args, std::string *err) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) {
    *err = path + ": " + std::strerror(errno);
    return false;
  }
  // setvbuf must come before any output on the stream, so it directly follows fopen.
  std::setvbuf(file_, nullptr, _IOFBF, file_buffer);
  put(seam_recording_magic, std::strlen(seam_recording_magic));
  // The header holds the magic without its NUL, a 32-bit argument count and each argument as a
  // 32-bit length and its bytes, all in host byte order.
  uint32_t count = static_cast<uint32_t>(args.size());
  put(&count, sizeof count);
  for (const auto &a : args) {
    uint32_t len = static_cast<uint32_t>(a.size());
    put(&len, sizeof len);
    put(a.data(), a.size());
  }
  // Fails if any header write failed; later write errors only set write_failed_, which
  // finish_recording reports.
  return !write_failed_;
}

bool seam_recorder::finish_recording(std::string *err) {
  if (!file_) return true;
  // fclose runs even when the flush or an earlier write failed, and file_ is cleared so the
  // destructor will not close it again.
  bool ok = !write_failed_ && std::fflush(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) *err = "the seam recording could not be written";
  return ok;
}

// n counts calls from 1, matching the number note gives each call.
void seam_recorder::stop_after(uint64_t n, std::function<void()> stop) {
  stop_after_ = n;
  on_stop_ = std::move(stop);
}

void seam_recorder::put(const void *bytes, size_t len) {
  // offset_ grows even on a failed write, and write_failed_ stays set once set.
  if (len && std::fwrite(bytes, 1, len, file_) != len) write_failed_ = true;
  offset_ += len;
}

// Writes each distinct byte string once and returns the file offset of its bytes, past the 'B' tag
// and the 32-bit length; the same content later returns that first offset without writing again.
uint64_t seam_recorder::blob(const void *bytes, size_t len) {
  std::string key(static_cast<const char *>(bytes), len);
  auto it = blobs_.find(key);
  if (it != blobs_.end()) return it->second;
  const uint8_t tag = 'B';
  uint32_t n = static_cast<uint32_t>(len);
  put(&tag, 1);
  put(&n, sizeof n);
  uint64_t at = offset_;
  put(bytes, len);
  blobs_.emplace(std::move(key), at);
  return at;
}

void seam_recorder::note(seam_op op, int64_t ret, std::array<int64_t, 3> args, std::string_view key, const void *out,
                         size_t out_len, bool via_data) {
  // Saved first because fwrite and the containers here may change errno, while the wrapped call's
  // caller reads errno afterwards.
  int err = errno;
  counts_[static_cast<size_t>(op)]++;
  uint64_t number = ++total_;
  // When the kernel's change count has moved since the last note, this call's number is kept,
  // marking the first call noted after the change.
  if (k_.changes() != changes_seen_) {
    changes_seen_ = k_.changes();
    changing_.push_back(number);
  }
  // Counts and call numbers are kept even when no file is recording.
  if (file_) {
    call_entry e;
    e.op = static_cast<uint8_t>(op);
    e.via_data = via_data;
    e.err = err;
    e.ret = ret;
    for (size_t i = 0; i < args.size(); i++) e.arg[i] = args[i];
    // An empty key or output leaves its offset and length fields unset in the entry.
    if (!key.empty()) {
      e.key_at = blob(key.data(), key.size());
      e.key_len = static_cast<uint32_t>(key.size());
    }
    if (out && out_len) {
      e.out_at = blob(out, out_len);
      e.out_len = static_cast<uint32_t>(out_len);
    }
    const uint8_t tag = 'C';
    put(&tag, 1);
    put(&e, sizeof e);
  }
  // errno is restored before the stop callback runs, so the callback sees the wrapped call's
  // errno.
  errno = err;
  // As a power loss would, between this call and the next.
  if (number == stop_after_ && on_stop_) on_stop_();
}

int seam_recorder::open(const char *path, int flags, mode_t mode) {
  int r = k_.open(path, flags, mode);
  note(seam_op::open, r, {flags, static_cast<int64_t>(mode)}, path);
  return r;
}

ssize_t seam_recorder::read(int fd, void *buf, size_t len) {
  ssize_t r = k_.read(fd, buf, len);
  // Only the bytes actually read are logged; an error or end of file logs no output.
  note(seam_op::read, r, {fd, static_cast<int64_t>(len)}, {}, buf, r > 0 ? static_cast<size_t>(r) : 0);
  return r;
}

ssize_t seam_recorder::write(int fd, const void *buf, size_t len) {
  ssize_t r = k_.write(fd, buf, len);
  // The written bytes are not logged, only the descriptor and the length asked for.
  note(seam_op::write, r, {fd, static_cast<int64_t>(len)});
  return r;
}

off_t seam_recorder::lseek(int fd, off_t offset, int whence) {
  off_t r = k_.lseek(fd, offset, whence);
  note(seam_op::lseek, r, {fd, offset, whence});
  return r;
}

int seam_recorder::close(int fd) {
  int r = k_.close(fd);
  note(seam_op::close, r, {fd});
  return r;
}

int seam_recorder::stat(const char *path, struct ::stat *st) {
  int r = k_.stat(path, st);
  // The stat result is logged only when the call succeeds.
  note(seam_op::stat, r, {}, path, st, r == 0 ? sizeof *st : 0);
  return r;
}

int seam_recorder::fstat(int fd, struct ::stat *st) {
  int r = k_.fstat(fd, st);
  note(seam_op::fstat, r, {fd}, {}, st, r == 0 ? sizeof *st : 0);
  return r;
}

// The names travel as one blob, each ended by a NUL.
int seam_recorder::list_dir(const char *path, std::vector<std::string> *names) {
  int r = k_.list_dir(path, names);
  // The kernel's errno is kept across building the joined names, which may allocate, so note sees
  // it.
  int err = errno;
  std::string joined;
  if (r >= 0)
    for (const auto &n : *names) joined.append(n).push_back('\0');
  errno = err;
  note(seam_op::list_dir, r, {}, path, joined.data(), joined.size());
  return r;
}

int seam_recorder::mkdir(const char *path, mode_t mode) {
  int r = k_.mkdir(path, mode);
  note(seam_op::mkdir, r, {static_cast<int64_t>(mode)}, path);
  return r;
}

int seam_recorder::mknod(const char *path, mode_t mode, dev_t dev) {
  int r = k_.mknod(path, mode, dev);
  note(seam_op::mknod, r, {static_cast<int64_t>(mode), static_cast<int64_t>(dev)}, path);
  return r;
}

int seam_recorder::unlink(const char *path) {
  int r = k_.unlink(path);
  note(seam_op::unlink, r, {}, path);
  return r;
}

int seam_recorder::rename(const char *from, const char *to) {
  int r = k_.rename(from, to);
  // Both paths go in one key, split by a newline.
  note(seam_op::rename, r, {}, std::string(from) + '\n' + to);
  return r;
}

int seam_recorder::socket(int domain, int type, int protocol) {
  int r = k_.socket(domain, type, protocol);
  note(seam_op::socket, r, {domain, type, protocol});
  return r;
}

int seam_recorder::ioctl(int fd, unsigned long request, void *arg) {
  // Whether fd is the control descriptor and which ethtool command was asked are read before the
  // call, from the request as the tool passed it.
  bool control = k_.is_control_descriptor(fd);
  uint32_t ethtool_cmd = 0;
  if (request == SIOCETHTOOL && arg) {
    struct ifreq ifr;
    std::memcpy(&ifr, arg, sizeof ifr);
    if (ifr.ifr_data) std::memcpy(&ethtool_cmd, ifr.ifr_data, sizeof ethtool_cmd);
  }
  int r = k_.ioctl(fd, request, arg);
  // answer_of runs between the call and note, so errno is saved and restored around it.
  int err = errno;
  ioctl_answer a = answer_of(request, arg, control, ethtool_cmd);
  errno = err;
  note(seam_op::ioctl, r, {fd, static_cast<int64_t>(request)}, ioctl_target(request, arg), a.at, a.len, a.via_data);
  return r;
}

int seam_recorder::flock(int fd, int operation) {
  int r = k_.flock(fd, operation);
  note(seam_op::flock, r, {fd, operation});
  return r;
}

int seam_recorder::uname(struct utsname *buf) {
  int r = k_.uname(buf);
  note(seam_op::uname, r, {}, {}, buf, r == 0 ? sizeof *buf : 0);
  return r;
}

uid_t seam_recorder::geteuid() {
  uid_t r = k_.geteuid();
  note(seam_op::geteuid, r);
  return r;
}

int seam_recorder::run_shell(const char *command) {
  int r = k_.run_shell(command);
  note(seam_op::run_shell, r, {}, command);
  return r;
}

int seam_recorder::run_shell_output(const char *command, std::string *output) {
  int r = k_.run_shell_output(command, output);
  // The output is logged whatever the command returned.
  note(seam_op::run_shell_output, r, {}, command, output->data(), output->size());
  return r;
}

void seam_recorder::sleep_us(unsigned long usec) {
  k_.sleep_us(usec);
  note(seam_op::sleep_us, 0, {static_cast<int64_t>(usec)});
}

time_t seam_recorder::now() {
  time_t r = k_.now();
  note(seam_op::now, r);
  return r;
}

int seam_recorder::fsync(int fd) {
  int r = k_.fsync(fd);
  note(seam_op::fsync, r, {fd});
  return r;
}

int seam_recorder::lstat(const char *path, struct ::stat *st) {
  int r = k_.lstat(path, st);
  note(seam_op::lstat, r, {}, path, st, r == 0 ? sizeof *st : 0);
  return r;
}

// The replay does not reopen anything: only whether it worked matters.
FILE *seam_recorder::reopen_stream(const char *path, const char *mode, FILE *stream) {
  FILE *r = k_.reopen_stream(path, mode, stream);
  // The stream is logged only as 1 for success or 0 for failure.
  note(seam_op::reopen_stream, r ? 1 : 0, {}, path);
  return r;
}

void seam_recorder::system_log(int priority, const char *message) {
  k_.system_log(priority, message);
  note(seam_op::system_log, 0, {priority}, message);
}

}  // namespace sim
