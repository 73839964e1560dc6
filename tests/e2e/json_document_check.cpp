#include "e2e/json_document_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/run_zqsim.h"

namespace {

struct json_run {
  std::string tool;  // empty: not a --json run of either tool
  std::string output_file;
  std::string line;  // the tool's command line, for messages
};

json_run json_run_of(const std::string &path, const std::vector<std::string> &args) {
  json_run run;
  size_t first = 0;
  if (path == ZQUPDATE_PATH) {
    run.tool = "zqupdate";
  } else if (path == ZQINVENTORY_PATH) {
    run.tool = "zqinventory";
  } else if (path == ZQSIM_PATH) {
    for (; first < args.size() && run.tool.empty(); ++first)
      if (args[first] == "zqupdate" || args[first] == "zqinventory") run.tool = args[first];
  }
  if (run.tool.empty()) return {};
  bool json = false;
  run.line = run.tool;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string &a = args[i];
    run.line += " " + a;
    if (a == "--") break;
    if (a == "--json") json = true;
    if (a.rfind("--output-file=", 0) == 0) run.output_file = a.substr(14);
    if (a == "--output-file" && i + 1 < args.size()) run.output_file = args[i + 1];
  }
  return json ? run : json_run{};
}

}  // namespace

std::string json_document_problem(const std::string &text) {
  run_result v = run_program("/usr/bin/python3", {ZQ_JSON_VALIDATOR, ZQ_JSON_SCHEMA}, text);
  if (v.status == 0) return "";
  return v.out + v.err + (v.out.empty() && v.err.empty() ? "validator status " + std::to_string(v.status) : "");
}

void check_json_run(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                    const run_result &r) {
  json_run run = json_run_of(path, args);
  if (run.tool.empty()) return;
  std::string document = r.out;
  if (!run.output_file.empty()) {
    std::string file = run.output_file;
    if (file[0] != '/' && !cwd.empty()) file = cwd + "/" + file;
    if (!r.out.empty()) ADD_FAILURE() << run.tool << " wrote on standard output besides its output file:\n" << r.out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;  // the run could not make it; its status tells
    std::stringstream s;
    s << in.rdbuf();
    document = s.str();
  }
  if (r.status == 2 && document.empty()) return;
  std::string problem = json_document_problem(document);
  if (!problem.empty())
    ADD_FAILURE() << "JSON output of `" << run.line << "` does not validate:\n" << problem << "\n" << document;
}
