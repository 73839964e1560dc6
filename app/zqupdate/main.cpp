/*
 * Program entry: passes the arguments to zqupdate_main and exits with its result.
 */
#include "zqupdate.h"

int main(int argc, char **argv) { return zqupdate_main(argc, argv); }
