// Every Ulvo-mode run of either tool that the end-to-end tests make must
// leave a document that a real XML parser reads: run_program checks each run
// here, so no test has to remember to.
#pragma once

#include <string>
#include <vector>

struct run_result;

// Empty when text is one well-formed XML document whose root element is
// root_name and whose only character data stands in Message and
// RebootRequired elements (terminal text leaking into the document shows
// up as stray text even where it happens to parse); else what is wrong.
std::string ulvo_document_problem(const std::string &text, const std::string &root_name);

// Records a test failure when the run was one of zqupdate or zqinventory in
// Ulvo mode (directly or through zqsim) whose output is no such document.
// Runs the command line refused (status 2, nothing written), the help,
// version and manifest actions when they print their text, and runs whose
// output file could not be made are not reports and are let through.
void check_ulvo_run(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                    const run_result &r);
