/*
 * Keeps the installed seam; host() answers the real host until install() sets one.
 */
#include "sys/os.h"

namespace sys {

namespace {
os *current = nullptr;
}

os &host() { return current ? *current : real_os(); }

void install(os &impl) { current = &impl; }

}  // namespace sys
