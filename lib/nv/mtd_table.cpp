#include "nv/mtd_table.h"

#include <cerrno>
#include <string>
#include <unordered_map>

#include "nv/mtd.h"

struct mtd_listing {
  bool loaded = false;
  int rc = 0;       // mtd_scan's result
  int err = 0;      // errno when the scan ended
  // The first line of each name: a lookup stops at the first match.
  std::unordered_map<std::string, mtd_line> lines;
};

namespace {

void free_listing(mtd_listing *l) { delete l; }

mtd_listing *listing_of(run_context *run) {
  if (!run->mtd_table) run->mtd_table = slot_owned<mtd_listing>(new mtd_listing, {free_listing});
  return run->mtd_table.get();
}

void load(mtd_listing *l) {
  l->lines.clear();
  l->rc = mtd_scan([l](const mtd_line &entry) {
    l->lines.emplace(entry.name, entry);
    return true;
  });
  l->err = errno;
  // Only a final answer is kept for the run: a listing read whole, or one
  // that is not there. A read that failed on the way is asked again at the
  // next lookup, which could otherwise never fall back to the controller.
  l->loaded = l->err == 0 || l->err == ENOENT;
}

}  // namespace

int mtd_table_find(run_context *run, const char *name, unsigned *dev_num, nv_context *nv) {
  if (!run->keeps_facts()) return mtd_find(name, dev_num, nv);
  mtd_listing &l = *listing_of(run);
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

void mtd_table_forget(run_context *run) {
  if (!run->mtd_table) return;
  run->mtd_table->loaded = false;
  run->mtd_table->lines.clear();
}
