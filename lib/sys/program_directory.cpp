/*
 * Finds the running executable's directory by reading the /proc/self/exe link and cutting off its
 * last path component.
 */
#include "sys/program_directory.h"

#include <unistd.h>

#include <climits>

namespace sys {

std::string program_directory() {
  char path[PATH_MAX];
  ssize_t len = ::readlink("/proc/self/exe", path, sizeof path);
  if (len <= 0 || static_cast<size_t>(len) >= sizeof path) return "";
  std::string exe(path, static_cast<size_t>(len));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "";
  // An executable at the root, such as "/zq", gives "/" rather than an empty text.
  return exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace sys
