/*
 * Prints that zqsim is not built and exits with status 1.
 */
#include <cstdio>

int main() {
  std::fputs("zqsim: not built yet\n", stderr);
  return 1;
}
