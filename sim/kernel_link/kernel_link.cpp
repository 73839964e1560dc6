#include "kernel_link/kernel_link.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "files/host_dir.h"
#include "files/host_file.h"
#include "kernel/kernel.h"
#include "kernel_link/link_server.h"
#include "kernel_link/link_setup.h"

namespace sim {

namespace {

constexpr int failure_status = 2;

volatile std::sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

int fail(const std::string &what) {
  std::fprintf(stderr, "zqsim: kernel link: %s\n", what.c_str());
  return failure_status;
}

// The child: serves until told to stop, then leaves the host as the
// requests left it. The tools' own user does not reach the models: the
// real kernel checked it, and the driver acts with its own rights.
int serve_and_save(host &h, int link_fd, const std::string &dir, const std::string &events_file) {
  struct sigaction sa {};
  sa.sa_handler = on_stop;  // no SA_RESTART: the wait for a request ends
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  const uid_t tools_user = h.euid;
  h.euid = 0;
  bool served;
  {
    kernel k(h);
    if (events_file.empty()) k.log().keep(false);
    {
      link_server server(k, link_fd);
      served = server.serve(&stop_requested);
    }
    if (!events_file.empty()) {
      std::ofstream out(events_file, std::ios::trunc);
      out << k.log().render();
    }
  }
  h.euid = tools_user;
  ::close(link_fd);
  std::string err;
  if (!save_host(dir, h, &err)) return fail(err);
  if (!served) return fail(std::string("the link failed: ") + std::strerror(errno));
  return 0;
}

}  // namespace

int kernel_link(host &h, const std::string &dir, const std::string &events_file) {
  if (h.kind == host_kind::esxi) return fail("an ESXi host cannot run on a Linux kernel");
  int fd = ::open(ZQL_DEVICE, O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::string(ZQL_DEVICE) + ": " + std::strerror(errno));
  std::string err;
  if (!describe_host(h, fd, &err) || !raise_interfaces(h, &err)) {
    ::close(fd);
    return fail(err);
  }
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fd);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  if (child == 0) {
    // Whoever waits for the parent's answer waits for the end of its
    // output: the child keeps none of it open.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
    std::_Exit(serve_and_save(h, fd, dir, events_file));
  }
  ::close(fd);
  std::printf("%d\n", static_cast<int>(child));
  return 0;
}

}  // namespace sim
