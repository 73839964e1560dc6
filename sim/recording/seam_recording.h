// A recording of one tool run's calls through the OS seam and of the
// answers the host gave, made by seam_recorder and played back by
// seam_replay: the tool then runs on answers alone, so that its own cost
// can be measured without the simulator's (docs/benchmark.md).
//
// File: the magic line, the tool's argument count (u32) and arguments
// (u32 length, bytes each), then entries. A blob entry ('B', u32 length,
// bytes) holds bytes that later calls name by their file offset, each
// distinct byte string once; a call entry ('C', a call_entry) is one call.
// Numbers are in the byte order of the machine that recorded: a recording
// is for replaying where it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim {

inline constexpr char seam_recording_magic[] = "zqsim seam recording 1\n";

enum class seam_op : uint8_t {
  open, read, write, lseek, close, stat, fstat, list_dir, mkdir, mknod, unlink, socket, ioctl, flock, uname,
  geteuid, run_shell, run_shell_output, sleep_us, now, reopen_stream, rename,
  // The system log.
  system_log,
  // Durable saves and careful handling of the state directory.
  fsync, lstat,
};
constexpr size_t seam_op_count = static_cast<size_t>(seam_op::lstat) + 1;

const char *seam_op_name(seam_op op);  // "open", "read", ...

// The interface a network or driver ioctl names (the first bytes of its
// ifreq or control-device record), which the replay checks; empty for
// others.
std::string_view ioctl_target(unsigned long request, const void *arg);

struct call_entry {
  uint8_t op = 0;
  uint8_t via_data = 0;  // ioctl: the answer lies behind the ifreq's data pointer
  uint16_t reserved = 0;
  int32_t err = 0;       // errno after the call
  int64_t ret = 0;
  int64_t arg[3] = {};   // what the replay checks: descriptor, length, flags, request, ...
  uint64_t key_at = 0;   // the path or command text, checked too (blob offset)
  uint64_t out_at = 0;   // bytes the call handed back (blob offset)
  uint32_t key_len = 0, out_len = 0;
};
static_assert(sizeof(call_entry) == 64);
static_assert(offsetof(call_entry, ret) == 8);
static_assert(offsetof(call_entry, key_at) == 40);

}  // namespace sim
