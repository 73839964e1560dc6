/*
 * Plays a recording back as the OS seam. load reads the whole file into data_, checks the magic
 * line and takes the tool's arguments, leaving at_ on the first entry. Each seam method then calls
 * next, which skips blob entries, takes the next call entry and stops the process through diverged
 * unless its operation, arguments and key match. The method copies any recorded output bytes to
 * the caller, and finish sets errno and returns the recorded value.
 */
#include "recording/seam_replay.h"

#include <net/if.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sim {

bool seam_replay::load(const std::string &path, std::string *err) {
  // Opened at the end, so tellg gives the file's size for one read into data_.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *err = path + ": cannot open";
    return false;
  }
  std::streamoff size = in.tellg();
  data_.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(data_.data()), size);
  if (!in) {
    *err = path + ": cannot read";
    return false;
  }
  const size_t magic = std::strlen(seam_recording_magic);
  // The size check also covers the argument count's four bytes, so take32 on the count cannot fail
  // here.
  if (data_.size() < magic + 4 || std::memcmp(data_.data(), seam_recording_magic, magic) != 0) {
    *err = path + ": not a seam recording";
    return false;
  }
  at_ = magic;
  auto take32 = [&](uint32_t *v) {
    if (at_ + 4 > data_.size()) return false;
    std::memcpy(v, data_.data() + at_, 4);
    at_ += 4;
    return true;
  };
  uint32_t count = 0;
  if (!take32(&count)) count = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t len = 0;
    // A length that runs past the end of the file fails the load instead of reading beyond data_.
    if (!take32(&len) || at_ + len > data_.size()) {
      *err = path + ": cut short";
      return false;
    }
    args_.emplace_back(reinterpret_cast<const char *>(data_.data() + at_), len);
    at_ += len;
  }
  // A count of zero leaves args_ empty, which is refused because the first argument must name the
  // tool.
  if (args_.empty()) {
    *err = path + ": names no tool run";
    return false;
  }
  return true;
}

void seam_replay::diverged(seam_op op, const std::string &why) {
  // Flushing stdout first puts the tool's own output ahead of the message; std::_Exit skips
  // destructors and atexit handlers.
  std::fflush(stdout);
  // played_ counts only the calls that matched, so played_ + 1 is the 1-based number of the call
  // that failed.
  std::fprintf(stderr, "zqsim: replay: call %llu (%s): %s\n", static_cast<unsigned long long>(played_ + 1),
               seam_op_name(op), why.c_str());
  std::_Exit(2);
}

call_entry seam_replay::next(seam_op op, std::initializer_list<int64_t> args, std::string_view key) {
  // Blobs sit between the calls that first name them.
  while (at_ < data_.size() && data_[at_] == 'B') {
    uint32_t len;
    if (at_ + 5 > data_.size()) break;
    std::memcpy(&len, data_.data() + at_ + 1, 4);
    at_ += 5 + static_cast<size_t>(len);
  }
  if (at_ + 1 + sizeof(call_entry) > data_.size() || data_[at_] != 'C') diverged(op, "the recording has no more calls");
  call_entry e;
  std::memcpy(&e, data_.data() + at_ + 1, sizeof e);
  at_ += 1 + sizeof e;
  if (e.op != static_cast<uint8_t>(op))
    diverged(op, std::string("the recording has ") + seam_op_name(static_cast<seam_op>(e.op)));
  size_t i = 0;
  // Arguments are compared in order against arg[0], arg[1], ...; a call passing fewer than three
  // leaves the rest unchecked.
  for (int64_t a : args) {
    if (e.arg[i] != a)
      diverged(op, "argument " + std::to_string(i + 1) + " is " + std::to_string(a) + ", the recording has " +
                       std::to_string(e.arg[i]));
    i++;
  }
  // The key must match in length and bytes; an empty key matches only an entry with key_len 0.
  if (key.size() != e.key_len || (e.key_len && std::memcmp(key.data(), bytes_at(e.key_at), e.key_len) != 0))
    diverged(op, "\"" + std::string(key) + "\", the recording has \"" +
                     std::string(reinterpret_cast<const char *>(bytes_at(e.key_at)), e.key_len) + "\"");
  played_++;
  return e;
}

int64_t seam_replay::finish(const call_entry &e) {
  // errno is set just before returning, so nothing between it and the caller's check can overwrite
  // it.
  errno = e.err;
  return e.ret;
}

bool seam_replay::calls_left() {
  // Trailing blobs hold no calls; anything past them means the tool stopped before the recording
  // did.
  while (at_ < data_.size() && data_[at_] == 'B') {
    uint32_t len;
    if (at_ + 5 > data_.size()) break;
    std::memcpy(&len, data_.data() + at_ + 1, 4);
    at_ += 5 + static_cast<size_t>(len);
  }
  return at_ < data_.size();
}

int seam_replay::open(const char *path, int flags, mode_t mode) {
  return static_cast<int>(finish(next(seam_op::open, {flags, static_cast<int64_t>(mode)}, path)));
}

ssize_t seam_replay::read(int fd, void *buf, size_t len) {
  call_entry e = next(seam_op::read, {fd, static_cast<int64_t>(len)});
  // The recorded bytes, out_len of them, go into buf; ret carries the count read or -1.
  std::memcpy(buf, bytes_at(e.out_at), e.out_len);
  return finish(e);
}

// The written bytes are not checked, only the descriptor and length.
ssize_t seam_replay::write(int fd, const void *, size_t len) {
  return finish(next(seam_op::write, {fd, static_cast<int64_t>(len)}));
}

off_t seam_replay::lseek(int fd, off_t offset, int whence) {
  return finish(next(seam_op::lseek, {fd, offset, whence}));
}

int seam_replay::close(int fd) { return static_cast<int>(finish(next(seam_op::close, {fd}))); }

int seam_replay::stat(const char *path, struct ::stat *st) {
  call_entry e = next(seam_op::stat, {}, path);
  // Copies at most sizeof(struct stat), and fewer when the recording holds a shorter struct.
  std::memcpy(st, bytes_at(e.out_at), std::min<size_t>(e.out_len, sizeof *st));
  return static_cast<int>(finish(e));
}

int seam_replay::fstat(int fd, struct ::stat *st) {
  call_entry e = next(seam_op::fstat, {fd});
  std::memcpy(st, bytes_at(e.out_at), std::min<size_t>(e.out_len, sizeof *st));
  return static_cast<int>(finish(e));
}

int seam_replay::list_dir(const char *path, std::vector<std::string> *names) {
  call_entry e = next(seam_op::list_dir, {}, path);
  // Names are stored back to back, each ending in a NUL: "a\0bc\0" gives {"a", "bc"}. A failed
  // call leaves *names as it was.
  if (e.ret >= 0) {
    names->clear();
    const char *p = reinterpret_cast<const char *>(bytes_at(e.out_at)), *end = p + e.out_len;
    while (p < end) {
      size_t n = std::strlen(p);
      names->emplace_back(p, n);
      p += n + 1;
    }
  }
  return static_cast<int>(finish(e));
}

int seam_replay::mkdir(const char *path, mode_t mode) {
  return static_cast<int>(finish(next(seam_op::mkdir, {static_cast<int64_t>(mode)}, path)));
}

int seam_replay::mknod(const char *path, mode_t mode, dev_t dev) {
  return static_cast<int>(
      finish(next(seam_op::mknod, {static_cast<int64_t>(mode), static_cast<int64_t>(dev)}, path)));
}

int seam_replay::unlink(const char *path) { return static_cast<int>(finish(next(seam_op::unlink, {}, path))); }

int seam_replay::rename(const char *from, const char *to) {
  // Both paths go into one key joined by a newline, so "/a" to "/b" is checked as "/a\n/b".
  return static_cast<int>(finish(next(seam_op::rename, {}, std::string(from) + '\n' + to)));
}

int seam_replay::socket(int domain, int type, int protocol) {
  return static_cast<int>(finish(next(seam_op::socket, {domain, type, protocol})));
}

int seam_replay::ioctl(int fd, unsigned long request, void *arg) {
  // The key is the interface the request names, empty for requests that name none.
  call_entry e = next(seam_op::ioctl, {fd, static_cast<int64_t>(request)}, ioctl_target(request, arg));
  if (e.out_len) {
    void *to = arg;
    // For via_data the answer belongs behind the ifr_data pointer in the caller's ifreq, not in
    // the ifreq itself.
    if (e.via_data) {
      struct ifreq ifr;
      std::memcpy(&ifr, arg, sizeof ifr);
      to = ifr.ifr_data;
    }
    std::memcpy(to, bytes_at(e.out_at), e.out_len);
  }
  return static_cast<int>(finish(e));
}

int seam_replay::flock(int fd, int operation) {
  return static_cast<int>(finish(next(seam_op::flock, {fd, operation})));
}

int seam_replay::uname(struct utsname *buf) {
  call_entry e = next(seam_op::uname, {});
  std::memcpy(buf, bytes_at(e.out_at), std::min<size_t>(e.out_len, sizeof *buf));
  return static_cast<int>(finish(e));
}

uid_t seam_replay::geteuid() { return static_cast<uid_t>(finish(next(seam_op::geteuid, {}))); }

int seam_replay::run_shell(const char *command) {
  return static_cast<int>(finish(next(seam_op::run_shell, {}, command)));
}

int seam_replay::run_shell_output(const char *command, std::string *output) {
  call_entry e = next(seam_op::run_shell_output, {}, command);
  // Output is replaced, not appended to.
  output->assign(reinterpret_cast<const char *>(bytes_at(e.out_at)), e.out_len);
  return static_cast<int>(finish(e));
}

// Sleeps for no time: only the requested length is checked.
void seam_replay::sleep_us(unsigned long usec) { finish(next(seam_op::sleep_us, {static_cast<int64_t>(usec)})); }

time_t seam_replay::now() { return static_cast<time_t>(finish(next(seam_op::now, {}))); }

int seam_replay::fsync(int fd) { return static_cast<int>(finish(next(seam_op::fsync, {fd}))); }

int seam_replay::lstat(const char *path, struct ::stat *st) {
  call_entry e = next(seam_op::lstat, {}, path);
  std::memcpy(st, bytes_at(e.out_at), std::min<size_t>(e.out_len, sizeof *st));
  return static_cast<int>(finish(e));
}

FILE *seam_replay::reopen_stream(const char *path, const char *, FILE *stream) {
  // A recorded nonzero result hands back the caller's own stream; the mode is not checked.
  return finish(next(seam_op::reopen_stream, {}, path)) ? stream : nullptr;
}

void seam_replay::system_log(int priority, const char *message) {
  finish(next(seam_op::system_log, {priority}, message));
}

}  // namespace sim
