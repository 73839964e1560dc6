#pragma once

// The inventory tool's main routine; main() and zqsim both call it.
int zqinventory_main(int argc, char **argv);
