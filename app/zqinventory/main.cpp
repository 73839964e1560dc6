/*
 * Program entry: hands argc and argv to zqinventory_main and returns its status.
 */
#include "zqinventory.h"

int main(int argc, char **argv) { return zqinventory_main(argc, argv); }
