// Runs a built program (zqsim by default) as a child process: given
// arguments, standard input text and working directory; returns what it
// wrote on standard output and error and its exit status (128 + signal
// number when a signal ended it). Every Ulvo-mode run of a tool is also
// checked to leave a readable document (ulvo_document_check.h), and every
// --json run one that the schema accepts (json_document_check.h).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/json_document_check.h"
#include "e2e/ulvo_document_check.h"

// What both tools say, on standard error, when the driver is not loaded.
inline const std::string kNoDriver =
    "The Veltra network adapter driver (zqc) is not loaded.\n"
    "You must install and load the driver before running this utility.\n";

struct run_result {
  std::string out;
  std::string err;
  int status = -1;
};

// argv0, when given, is what the program sees as its name instead of `path`.
inline run_result run_program(const std::string &path, const std::vector<std::string> &args,
                              const std::string &input = "", const std::string &cwd = "",
                              const std::string &argv0 = "") {
  run_result r;
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(argv0.empty() ? path.c_str() : argv0.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Feed standard input while draining both outputs, so that no pipe fills.
  ::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (input.empty()) ::close(in[1]);
  struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {input.empty() ? -1 : in[1], POLLOUT, 0}};
  int open_outputs = 2;
  while (open_outputs > 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        open_outputs--;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  check_ulvo_run(path, args, cwd, r);
  check_json_run(path, args, cwd, r);
  return r;
}

inline run_result run_zqsim(const std::vector<std::string> &args, const std::string &input = "",
                            const std::string &cwd = "") {
  return run_program(ZQSIM_PATH, args, input, cwd);
}

// What zqsim says on standard error when it makes a host directory from a
// template.
inline std::string made_from_template(const std::string &host, const std::string &tmpl) {
  return "zqsim: no host in " + host + ": made one from template " + tmpl + "\n";
}

// Makes the host directory from the template unless it holds a host, as the
// first run on it would, so that a test's runs show only their own output.
// False when zqsim refused or said anything else.
inline bool ensure_host(const std::string &host, const std::string &tmpl = "demo") {
  if (::access((host + "/host.json").c_str(), F_OK) == 0) return true;
  run_result r = run_zqsim({"--host", host, "--template", tmpl, "--show"});
  return r.status == 0 && r.err == made_from_template(host, tmpl);
}
