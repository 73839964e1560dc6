// One owner per resource: a unique_ptr whose deleter is the resource's own
// close routine, so that every path out of a scope releases it, and releases
// it without changing the errno a failure is being reported with. The C-style
// open and close routines stay what the rest of the code calls.
#pragma once

#include <cstdlib>
#include <memory>

#include "base/scoped_errno.h"

// A close routine known at compile time: owned<nv_context, nv_close>.
template <auto Close>
struct close_with {
  template <class T>
  void operator()(T *p) const {
    keep_errno keep;
    Close(p);
  }
};
template <class T, auto Close>
using owned = std::unique_ptr<T, close_with<Close>>;

// A record or buffer from calloc or malloc.
struct free_deleter {
  void operator()(void *p) const {
    keep_errno keep;
    std::free(p);
  }
};
template <class T>
using heap_ptr = std::unique_ptr<T, free_deleter>;

// A close routine chosen at run time, such as a table's close slot:
// slot_owned<nv_fw_context>(op->open(op, dev), {op->close}).
template <class T>
struct close_slot {
  void (*close)(T *) = nullptr;
  void operator()(T *p) const {
    keep_errno keep;
    close(p);
  }
};
template <class T>
using slot_owned = std::unique_ptr<T, close_slot<T>>;
