#include "e2e/json_document_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// One validator process per test program, started at the first document
// and fed each one through a pipe: Python and the schema load once, not once
// per run. Its descriptors are closed on exec, so that the tools the tests
// start do not hold its pipe open.
class validator {
 public:
  // Empty when the document is valid; else the violations, or why the
  // validator could not say.
  std::string problems(const std::string &text) {
    if (pid_ <= 0 && !start()) return "the validator (" ZQ_JSON_VALIDATOR ") could not be started";
    std::string request = std::to_string(text.size()) + "\n" + text;
    if (!write_all(request)) return stop("the validator stopped reading");
    std::string length;
    char c;
    while (read_byte(&c) && c != '\n') length += c;
    if (length.empty()) return stop("the validator stopped answering");
    std::string answer(std::stoul(length), '\0');
    for (char &a : answer)
      if (!read_byte(&a)) return stop("the validator's answer ended early");
    return answer;
  }

  ~validator() { stop(""); }

 private:
  bool start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return false;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl("/usr/bin/python3", "python3", ZQ_JSON_VALIDATOR, "--serve", ZQ_JSON_SCHEMA, nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    return pid_ > 0;
  }

  std::string stop(const std::string &why) {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return why;
  }

  bool write_all(const std::string &data) {
    for (size_t done = 0; done < data.size();) {
      ssize_t n = ::write(to_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool read_byte(char *c) {
    for (;;) {
      ssize_t n = ::read(from_, c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace

std::string json_document_problem(const std::string &text) {
  static validator v;
  return v.problems(text);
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
