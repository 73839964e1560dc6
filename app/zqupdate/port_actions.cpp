// Placeholders until the status report and the update procedure are built:
// they refuse plainly rather than pretend to have checked or written anything.
#include "port_actions.h"

#include <cerrno>
#include <cstdio>

#include "messages.h"

int show_status(zqu_device *dev, const zqupdate_image_t *, uint32_t) {
  std::fprintf(stderr, zq_text("%s: the firmware status report is not available in this build\n"),
               dev->netif_name);
  errno = ENOSYS;
  return -1;
}

int update_firmware(zqu_device *dev, const zqupdate_image_t *, uint32_t) {
  std::fprintf(stderr, zq_text("%s: firmware updates are not available in this build\n"), dev->netif_name);
  errno = ENOSYS;
  return -1;
}
