#include "state/durable_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "base/scoped_errno.h"
#include "sys/os.h"
#include "sys/unique_fd.h"

namespace {

constexpr int TEMPORARY_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

int write_pieces(int fd, std::initializer_list<file_piece> pieces) {
  for (const file_piece &piece : pieces) {
    ssize_t n = sys::host().write(fd, piece.bytes, piece.len);
    if (n != static_cast<ssize_t>(piece.len)) {
      if (n >= 0) errno = EIO;
      return -1;
    }
  }
  return 0;
}

// A temporary file of our own: made by this call, never one that was there.
// What an earlier run left (a power loss between making and renaming it) is
// removed once; unlink removes a link itself, never what it leads to.
int make_temporary(const std::string &temporary, mode_t mode) {
  sys::os &os = sys::host();
  int fd = os.open(temporary.c_str(), TEMPORARY_FLAGS, mode);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (os.unlink(temporary.c_str()) < 0) return -1;
  return os.open(temporary.c_str(), TEMPORARY_FLAGS, mode);
}

std::string parent_of(const char *path) {
  std::string p(path);
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace

int sync_parent_directory(const char *path) {
  sys::os &os = sys::host();
  sys::unique_fd dir(os.open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!dir.valid()) return -1;
  if (os.fsync(dir.get()) < 0) return -1;
  return dir.close();
}

int durable_save(const char *path, mode_t mode, std::initializer_list<file_piece> pieces) {
  sys::os &os = sys::host();
  std::string temporary = std::string(path) + ".tmp";
  sys::unique_fd fd(make_temporary(temporary, mode));
  if (!fd.valid()) return -1;
  int rc = write_pieces(fd.get(), pieces);
  // The data must be on disk before the name points at it: a rename that
  // lands first would leave an empty or partial file under the old name.
  if (rc == 0) rc = os.fsync(fd.get());
  // A file whose close fails may not hold what was written: a failure too,
  // unless a write already failed and its errno says more.
  if (rc == 0 && fd.close() < 0) rc = -1;
  fd.reset();
  if (rc == 0) rc = os.rename(temporary.c_str(), path);
  if (rc != 0) {
    keep_errno keep;
    os.unlink(temporary.c_str());
    return -1;
  }
  return sync_parent_directory(path);
}

int durable_remove(const char *path) {
  if (sys::host().unlink(path) < 0) return -1;
  return sync_parent_directory(path);
}
