#include "zqinventory.h"

#include <cstdio>

int zqinventory_main(int, char **) {
  std::fputs("zqinventory: not built yet\n", stderr);
  return 1;
}
