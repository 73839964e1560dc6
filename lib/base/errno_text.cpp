/*
 * Both lookups use glibc's untranslated variants, which return null for values they don't know,
 * hence the fallbacks.
 */
#include "base/errno_text.h"

#include <cstring>

std::string errno_name(int err) {
  const char *name = strerrorname_np(err);
  return name ? name : "E" + std::to_string(err);
}

std::string errno_description(int err) {
  const char *text = strerrordesc_np(err);
  return text ? text : "Unknown error " + std::to_string(err);
}
