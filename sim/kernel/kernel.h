// The simulated kernel: implements the OS seam over a host model. Paths
// under "/sys", "/proc" and "/dev" are generated from the model,
// "/var/lib/zqutils" maps to the host directory's state/ (owned by root as
// far as the tools can tell), and everything
// else (user files, standard streams, real descriptors) goes to the real
// host. Virtual descriptors are numbered from 10000 so they never meet real ones.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/config_space.h"
#include "kernel/device_time.h"
#include "kernel/event_log.h"
#include "kernel/faults.h"
#include "kernel/flash_traffic.h"
#include "kernel/proc_files.h"
#include "kernel/vfs_state.h"
#include "model/host_index.h"
#include "model/model.h"
#include "sys/os.h"

namespace sim {

class power_loss;

class kernel final : public sys::os {
 public:
  // The model must outlive the kernel; the kernel changes it as the driver
  // would (interface flags, device nodes, clock, module state).
  explicit kernel(host &h);
  ~kernel() override;
  kernel(const kernel &) = delete;
  kernel &operator=(const kernel &) = delete;

  const std::vector<event> &events() const { return log_.all(); }
  event_log &log() { return log_; }
  host &model() { return h_; }
  // The flash commands of the run, per partition, against their least.
  const flash_traffic &traffic() const { return traffic_; }
  // The run's time on the virtual clock: sleeps and modelled device work.
  // The least time a run could spend on the same work: every least flash
  // command, every controller question asked once per port, no wait longer
  // than the device's own.
  uint64_t spent_ns() const { return time_.spent_ns(); }
  uint64_t least_ns() const;
  // Whether the descriptor is the driver's control device, which takes the
  // private ioctl in its own envelope rather than a socket's.
  bool is_control_descriptor(int fd) const;

  int open(const char *path, int flags, mode_t mode) override;
  ssize_t read(int fd, void *buf, size_t len) override;
  ssize_t write(int fd, const void *buf, size_t len) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int close(int fd) override;
  int stat(const char *path, struct ::stat *st) override;
  int fstat(int fd, struct ::stat *st) override;
  int list_dir(const char *path, std::vector<std::string> *names) override;
  int mkdir(const char *path, mode_t mode) override;
  int mknod(const char *path, mode_t mode, dev_t dev) override;
  int unlink(const char *path) override;
  int rename(const char *from, const char *to) override;
  int socket(int domain, int type, int protocol) override;
  int ioctl(int fd, unsigned long request, void *arg) override;
  int flock(int fd, int operation) override;
  int uname(struct utsname *buf) override;
  uid_t geteuid() override;
  int run_shell(const char *command) override;
  int run_shell_output(const char *command, std::string *output) override;
  void sleep_us(unsigned long usec) override;
  time_t now() override;
  FILE *reopen_stream(const char *path, const char *mode, FILE *stream) override;
  // Kept as a "syslog" event: the priority's name, then the record.
  void system_log(int priority, const char *message) override;
  int fsync(int fd) override;
  int lstat(const char *path, struct ::stat *st) override;

  // How many calls so far changed the host: flash erased or written, an
  // update finished, interface flags set, a reset, a module loaded, a device
  // node made or removed, a file or directory of the state directory made,
  // written, renamed or removed. A crash-point sweep stops the tool after
  // each of them.
  uint64_t changes() const { return changes_; }

  // From now on keeps what the state directory's disk holds apart from
  // what was written there since it was last flushed (power_loss.h); a
  // flush that puts something on disk counts as a change. lose_unflushed
  // then drops what is not on disk, as a power loss would: false with *err
  // when the state directory cannot be put back.
  void track_power_loss();
  bool lose_unflushed(std::string *err);

  static constexpr int first_fd = 10000;

  // MTD device `num` as the driver itself reaches the flash behind it,
  // whatever device nodes and MTD modules the host has: a raw device that
  // erases and programs as flash does. The real-kernel stage's backend
  // serves a real kernel's MTD devices through it (sim/kernel_link).
  int open_mtd_device(unsigned num, int flags);
  // The driver's control device on hosts that have one (ESX, ESXi), as the
  // driver itself takes requests on it, whatever node the tools made.
  int open_control_device();

 private:
  enum class fd_kind { file, dir, config, vpd, phy_flash_cfg, control, vmnic, socket, node, mtd };
  struct open_file {
    fd_kind kind = fd_kind::file;
    std::string path;
    int flags = 0;
    off_t offset = 0;
    std::shared_ptr<const std::string> data;  // contents fixed at open (text and VPD files)
    int adapter = -1, port = -1;
    std::string ifname;
    struct ::stat st {};
    int partition = -1;  // mtd: the partition behind the device
    bool block = false;  // mtd: opened through the block device
    std::string device;  // mtd: "mtd3" or "mtdblock3", for the event log
    bool written = false;  // mtd: erased or written; closing finishes the update
  };

  // The fault that fires on this call, logged, or null. The event names the
  // fault's own target, or for a fault with an empty target the call's
  // first one: callers list the most specific first.
  const fault *fire(std::string_view op, std::initializer_list<std::string_view> targets);
  // Fires a matching fault that fails the call: logs it, sets errno, returns true.
  bool inject(std::string_view op, std::initializer_list<std::string_view> targets);
  bool io_fault(std::string_view op, std::string_view path, size_t *len);
  // The path a descriptor was opened with, for fault targets; null for a
  // real descriptor this kernel did not open (the standard streams).
  const std::string *fd_path(int fd);
  open_file *find_fd(int fd);
  int new_fd(open_file f);
  const device_node *find_node(const std::string &normalized) const;
  // The state directory belongs to root, as the tools (root) leave it; the
  // directory itself looks as the host file says (state_dir_look). `follow`:
  // as stat sees it, through a link.
  void present_state(const std::string &normalized, struct ::stat *st, bool follow) const;
  void note_change() { ++changes_; }
  // A call's result, counted as a change when it succeeded.
  int changed_if(int rc) {
    if (rc == 0) note_change();
    return rc;
  }
  // stat without its fault check, for stat and lstat.
  int stat_path(const std::string &normalized, const char *path, struct ::stat *st);
  int open_virtual(const std::string &path, int flags);
  int open_node(const std::string &path, const device_node &n, int flags);
  int shell(const std::string &command, std::string *output);
  // modprobe: loads a module that is available, counting the change.
  int load_module(bool available, bool *loaded);

  // Network and driver ioctls (net_ioctl.cpp, zqx_dispatch.cpp).
  int net_ioctl(unsigned long request, void *arg, bool from_vmnic);
  int ethtool(const std::string &name, void *data, const fault *shape);
  int zqx_socket(const std::string &name, void *data);
  int zqx_control(void *arg);
  int zqx_command(const std::string &name, uint16_t cmd, uint8_t *payload);

  // The management controller behind the driver (mcdi_controller.cpp):
  // decodes a version-1 or version-2 request in place, answers it and logs it.
  // mcdi_answer gives 0, the controller's error code, or minus the errno of
  // a refusal that fails the ioctl itself. `out` is the whole answer buffer,
  // of which the request leaves room for out_cap bytes.
  int mcdi_request(const std::string &name, int version, uint8_t *record);
  int mcdi_answer(adapter &a, unsigned port, const std::string &name, int version, unsigned cmd,
                  std::span<const uint8_t> in, std::span<uint8_t> out, size_t out_cap, size_t *outlen);
  // The command's round trip on the clock, and in the least run's time.
  void charge_command(const adapter &a, const std::string &name, unsigned cmd, std::span<const uint8_t> in);

  // Resets, CPLD programming and HXE reset (controller_resets.cpp).
  int ethtool_reset(const std::string &name, void *data);
  int zqx_action(const std::string &name, uint16_t cmd, uint8_t *payload);
  void reset_adapter(adapter &a, const std::string &name, const char *how, uint32_t flags);

  // The controller's status record after an update of partition `p` through
  // interface `name` finishes (status_record.cpp).
  void finish_update(adapter &a, const partition &p, const std::string &name);

  // MTD devices (mtd_devices.cpp).
  int open_mtd(const std::string &path, bool block, unsigned minor, int flags);
  int open_mtd_file(const std::string &path, bool block, unsigned minor, int flags);
  ssize_t mtd_read(open_file &f, std::span<uint8_t> buf);
  ssize_t mtd_write(open_file &f, std::span<const uint8_t> data);
  int mtd_ioctl(open_file &f, unsigned long request, void *arg);

  host &h_;
  event_log log_;
  fault_injector faults_;
  std::map<int, open_file> fds_;
  int lowest_free_ = first_fd;
  std::map<int, std::string> real_paths_;  // real descriptors opened here, for fault targets
  std::map<std::pair<int, int>, vpd_registers> vpd_regs_;
  state_tree state_{h_.state_dir};
  std::unique_ptr<power_loss> power_loss_;  // while a power loss is modelled
  std::set<std::pair<const adapter *, uint32_t>> nv_updates_;  // NVRAM updates started and not finished
  proc_mtd_memo proc_mtd_;
  flash_traffic traffic_;
  host_index index_;
  device_time time_;
  std::set<std::string> asked_;  // controller questions (port, command, type) asked so far
  uint64_t changes_ = 0;
};

}  // namespace sim

namespace sim {

// Installs a kernel as the seam for a scope and puts the real host back
// after it, so that one test's host never leaks into the next.
class scoped_install {
 public:
  explicit scoped_install(kernel &k) { sys::install(k); }
  ~scoped_install() { sys::install(sys::real_os()); }
  scoped_install(const scoped_install &) = delete;
  scoped_install &operator=(const scoped_install &) = delete;
};

}  // namespace sim
