// Contents of the generated procfs text files.
#pragma once

#include <memory>
#include <string>

#include "model/model.h"

namespace sim {

std::string proc_devices(const host &h);
// Header line and one line per MTD device (mtd_devices.h).
std::string proc_mtd(const host &h);
std::string proc_vlan_config(const host &h);

// "/proc/mtd" for a kernel that is asked for it once per partition lookup:
// the text is made again only when something it shows has changed in the
// model since the last call.
class proc_mtd_memo {
 public:
  std::shared_ptr<const std::string> text(const host &h);

 private:
  std::string inputs_;  // what the text was made from, as bytes
  std::shared_ptr<const std::string> text_;
};
std::string proc_vlan_entry(const host &h, const interface &vlan);

}  // namespace sim
