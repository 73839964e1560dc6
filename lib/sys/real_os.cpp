// The real host: forwards each call to libc and holds no logic of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "sys/os.h"

namespace sys {

namespace {

// Each call goes straight to the libc function of the same name. Only list_dir, run_shell_output,
// sleep_us and system_log add any steps around it.
class real_host final : public os {
 public:
  int open(const char *path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t read(int fd, void *buf, size_t len) override { return ::read(fd, buf, len); }
  ssize_t write(int fd, const void *buf, size_t len) override { return ::write(fd, buf, len); }
  off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int close(int fd) override { return ::close(fd); }
  int stat(const char *path, struct ::stat *st) override { return ::stat(path, st); }
  int fstat(int fd, struct ::stat *st) override { return ::fstat(fd, st); }

  int list_dir(const char *path, std::vector<std::string> *names) override {
    DIR *dir = ::opendir(path);
    if (!dir) return -1;
    // The names are cleared only after opendir succeeds, so a directory that cannot be opened
    // leaves the caller's vector as it was.
    names->clear();
    // readdir returns null both at the end and on failure; clearing errno first is what tells the
    // two apart.
    errno = 0;
    while (struct dirent *entry = ::readdir(dir)) names->emplace_back(entry->d_name);
    // closedir may change errno, so the failure of the read itself is kept across it.
    int saved = errno;
    ::closedir(dir);
    if (saved) {
      errno = saved;
      return -1;
    }
    return static_cast<int>(names->size());
  }

  int mkdir(const char *path, mode_t mode) override { return ::mkdir(path, mode); }
  int mknod(const char *path, mode_t mode, dev_t dev) override { return ::mknod(path, mode, dev); }
  int unlink(const char *path) override { return ::unlink(path); }
  int rename(const char *from, const char *to) override { return ::rename(from, to); }

  int socket(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
  int ioctl(int fd, unsigned long request, void *arg) override { return ::ioctl(fd, request, arg); }
  int flock(int fd, int operation) override { return ::flock(fd, operation); }

  int uname(struct utsname *buf) override { return ::uname(buf); }
  uid_t geteuid() override { return ::geteuid(); }

  int run_shell(const char *command) override { return ::system(command); }

  int run_shell_output(const char *command, std::string *output) override {
    FILE *pipe = ::popen(command, "r");
    if (!pipe) return -1;
    output->clear();
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
    return ::pclose(pipe);
  }

  void sleep_us(unsigned long usec) override {
    // Splits the microseconds into seconds and nanoseconds: 2500000 gives 2 s and 500000000 ns.
    struct timespec left = {static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    // A signal ends nanosleep with EINTR and leaves the time still to sleep in `left`, so the loop
    // sleeps only the rest. Any other failure ends the sleep.
    while (::nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
  }
  time_t now() override { return ::time(nullptr); }

  FILE *reopen_stream(const char *path, const char *mode, FILE *stream) override {
    return std::freopen(path, mode, stream);
  }

  // Opens the log with the tag and the process ID for each record and closes it afterwards, so no
  // connection to the log stays open between calls.
  void system_log(int priority, const char *message) override {
    ::openlog("zqupdate", LOG_PID, LOG_USER);
    ::syslog(priority, "%s", message);
    ::closelog();
  }
};

}  // namespace

os &real_os() {
  // One instance for the process, built on first use; host() hands it out until install() is
  // called.
  static real_host instance;
  return instance;
}

}  // namespace sys
