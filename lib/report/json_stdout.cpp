#include "report/json_stdout.h"

#include <cerrno>
#include <cstring>

#include "report/info_stream.h"

namespace {

// A stream that takes every byte and keeps none; made in memory, so that it
// needs nothing from the host.
ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

FILE *null_stream() {
  cookie_io_functions_t io{};
  io.write = discard;
  return fopencookie(nullptr, "w", io);
}

}  // namespace

// The C library lets a program assign its standard streams, and every
// printf of the run reads the variable: pointing it at the null stream
// keeps whatever was not meant for automation out of the document.
json_stdout_scope::json_stdout_scope() : real_(stdout), info_(info_stream()), null_(null_stream()) {
  if (!null_) return;  // out of memory: the text stays, the document follows it
  std::fflush(real_);
  stdout = null_;
  if (info_ == real_) set_info_stream(null_);
}

json_stdout_scope::~json_stdout_scope() {
  if (!null_) return;
  if (info_stream() == null_) set_info_stream(info_);
  stdout = real_;
  std::fclose(null_);
}

bool json_stdout_scope::write(const std::string &document) {
  if (std::fwrite(document.data(), 1, document.size(), real_) == document.size() && std::fflush(real_) == 0)
    return true;
  std::fprintf(stderr, "standard output: %s\n", std::strerror(errno));
  return false;
}
