// The inventory tool's catalogues are installed under the same prefix as the
// programs that print its texts (sbin/zqinventory, bin/zqsim), so the domain
// is bound relative to the running executable: an installation under any
// prefix, a staged install or an unpacked package finds its own translations.
// The configured locale directory serves when the executable cannot be found.
#include "message_domain.h"

#include <libintl.h>

#include <string>

#include "sys/program_directory.h"

namespace {

constexpr const char *domain = "zqinventory";

}  // namespace

void bind_inventory_message_domain() {
  std::string dir = sys::program_directory();
  if (dir.empty())
    dir = ZQ_LOCALEDIR;
  else
    dir += "/" ZQ_LOCALEDIR_FROM_PROGRAM;
  bindtextdomain(domain, dir.c_str());
}
