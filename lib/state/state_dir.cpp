#include "state/state_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "state/durable_file.h"
#include "sys/os.h"

int state_dir_check(const char *dir) {
  struct stat st;
  // lstat: a link would lead root's writes wherever its maker chose.
  if (sys::host().lstat(dir, &st) < 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

int state_dir_ready(const char *dir, mode_t mode) {
  bool made = sys::host().mkdir(dir, mode) == 0;
  if (!made && errno != EEXIST) {
    report_state_dir_refused(dir, errno);
    return -1;
  }
  // A directory just made lasts a power loss only once its parent's entry
  // for it is on disk; whichever step makes it (a device node, a backup, the
  // journal), what is put in it next is relied on.
  if (state_dir_check(dir) == 0 && (!made || sync_parent_directory(dir) == 0)) return made ? 1 : 0;
  report_state_dir_refused(dir, errno);
  return -1;
}

void report_state_dir_refused(const char *dir, int err) {
  keep_errno keep;
  if (err == ENOTDIR || err == EPERM)
    std::fprintf(stderr, zq_text("%1$s is not a directory owned by root that only root may write; not using it\n"),
                 dir);
  else
    std::fprintf(stderr, zq_text("%1$s cannot be used: %2$s\n"), dir, std::strerror(err));
}
