// errno is behaviour: callers test it after a failure. A message printed or
// a resource released on the way out must not change it, so those steps run
// inside a keep_errno scope (or through print_error, which is one).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>

// Puts errno back, when the scope ends, to what it was when the scope began.
class keep_errno {
 public:
  keep_errno() : saved_(errno) {}
  ~keep_errno() { errno = saved_; }
  keep_errno(const keep_errno &) = delete;
  keep_errno &operator=(const keep_errno &) = delete;

 private:
  int saved_;
};

// fprintf to standard error that leaves errno as it found it.
__attribute__((format(printf, 1, 2))) inline void print_error(const char *format, ...) {
  keep_errno keep;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
