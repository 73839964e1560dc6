// Placeholder until the update procedure is built: it refuses plainly rather
// than pretend to have written anything.
#include "port_actions.h"

#include <cerrno>
#include <cstdio>

#include "messages.h"

int update_firmware(zqu_device *dev, zqupdate_image_t *, uint32_t) {
  std::fprintf(stderr, zq_text("%s: firmware updates are not available in this build\n"), dev->netif_name);
  errno = ENOSYS;
  return -1;
}
