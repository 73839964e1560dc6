/*
 * Program entry point: runs sim::zqsim_main on the arguments and returns its status.
 */
#include "cli/zqsim_cli.h"

int main(int argc, char **argv) { return sim::zqsim_main(argc, argv); }
