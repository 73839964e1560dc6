#include "nv/mtd_table.h"

#include <cerrno>
#include <string>
#include <unordered_map>

#include "nv/mtd.h"
#include "nv/run_cache.h"

namespace {

struct listing {
  bool loaded = false;
  int rc = 0;       // mtd_scan's result
  int err = 0;      // errno when the scan ended
  // The first line of each name: a lookup stops at the first match.
  std::unordered_map<std::string, mtd_line> lines;
};

listing &cached() {
  static listing l;
  return l;
}

void load(listing *l) {
  l->lines.clear();
  l->rc = mtd_scan([l](const mtd_line &entry) {
    l->lines.emplace(entry.name, entry);
    return true;
  });
  l->err = errno;
  l->loaded = true;
}

}  // namespace

int mtd_table_find(const char *name, unsigned *dev_num, nv_context *nv) {
  if (!run_cache_active()) return mtd_find(name, dev_num, nv);
  listing &l = cached();
  if (!l.loaded) load(&l);
  if (l.rc != 0) {
    errno = l.err;
    return l.rc;
  }
  auto it = l.lines.find(name);
  if (it == l.lines.end()) {
    errno = l.err ? l.err : ENOENT;
    return -1;
  }
  mtd_take_line(it->second, dev_num, nv);
  errno = 0;
  return 0;
}

void mtd_table_forget() {
  listing &l = cached();
  l.loaded = false;
  l.lines.clear();
}
