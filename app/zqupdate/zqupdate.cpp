#include "zqupdate.h"

#include <cstdio>

int zqupdate_main(int, char **) {
  std::fputs("zqupdate: not built yet\n", stderr);
  return 1;
}
