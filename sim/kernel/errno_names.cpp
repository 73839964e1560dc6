/*
 * Maps errno values to names and back through one table searched in order. errno_name falls back
 * to the decimal value, and errno_from_name accepts a decimal number from 0 to 4095 once no name
 * matches.
 */
#include "kernel/errno_names.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

struct errno_entry {
  int value;
  const char *name;
};

// Where two names share a value, as ENOTSUP and EOPNOTSUPP do on Linux, errno_name returns the
// earlier entry.
constexpr errno_entry errno_table[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},       {EINTR, "EINTR"},   {EIO, "EIO"},
    {ENXIO, "ENXIO"},   {EBADF, "EBADF"},         {EAGAIN, "EAGAIN"}, {ENOMEM, "ENOMEM"},
    {EACCES, "EACCES"}, {EBUSY, "EBUSY"},         {EEXIST, "EEXIST"}, {ENODEV, "ENODEV"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"},     {EINVAL, "EINVAL"}, {ENFILE, "ENFILE"},
    {EMFILE, "EMFILE"}, {ENOTTY, "ENOTTY"},       {EFBIG, "EFBIG"},   {ENOSPC, "ENOSPC"},
    {ESPIPE, "ESPIPE"}, {EROFS, "EROFS"},         {ERANGE, "ERANGE"}, {ENOSYS, "ENOSYS"},
    {ENAMETOOLONG, "ENAMETOOLONG"}, {EOPNOTSUPP, "EOPNOTSUPP"}, {ETIMEDOUT, "ETIMEDOUT"},
    {EAFNOSUPPORT, "EAFNOSUPPORT"}, {EPROTONOSUPPORT, "EPROTONOSUPPORT"}, {E2BIG, "E2BIG"},
    {EMSGSIZE, "EMSGSIZE"}, {ENOTSUP, "ENOTSUP"},
};

}  // namespace

std::string errno_name(int err) {
  for (const auto &e : errno_table)
    if (e.value == err) return e.name;
  return std::to_string(err);
}

std::string errno_names() {
  std::string out;
  for (const auto &e : errno_table) out += (out.empty() ? "" : ", ") + std::string(e.name);
  return out;
}

bool errno_from_name(const std::string &name, int *out) {
  for (const auto &e : errno_table)
    if (name == e.name) {
      *out = e.value;
      return true;
    }
  // Without this check, strtol would parse "" as 0 with end already at the terminator, and ""
  // would be accepted.
  if (name.empty()) return false;
  char *end = nullptr;
  long v = std::strtol(name.c_str(), &end, 10);
  // Rejects trailing text such as "5x" and negative or larger values.
  if (*end != '\0' || v < 0 || v > 4095) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace sim
