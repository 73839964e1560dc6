// Every --json run of either tool that the end-to-end tests make must leave
// exactly one document that the published schema (docs/json-schema.json)
// accepts: run_program checks each run here, so no test has to remember to.
#pragma once

#include <string>
#include <vector>

struct run_result;

// Empty when text is one JSON document the schema accepts; else what is
// wrong, as the validator (Debian's python3-jsonschema) words it.
std::string json_document_problem(const std::string &text);

// Records a test failure when the run was one of zqupdate or zqinventory
// with --json (directly or through zqsim) whose output is no such document.
// A command line refused (status 2, nothing on standard output) makes no
// document and is let through.
void check_json_run(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                    const run_result &r);
