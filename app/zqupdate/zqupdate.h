#pragma once

// The update tool's main routine; main() and zqsim both call it.
int zqupdate_main(int argc, char **argv);
