// Any command line of either tool, with any answer on standard input, run
// by the tool's own main routine on a simulated host made afresh for every
// input. The working directory holds a few image files (a Q520 and a Brena
// controller image, an iPXE boot ROM, a file that is no image) and is reset
// for every input too, as is the tools' state directory.
//
// The tools reopen standard output (--output-file) and standard error
// (--ulvo) onto files; the overlay keeps those inside the working directory
// or on "/dev/null", and after every input both streams are put back on the
// descriptors they had, so that the next input (and the fuzzer) write where
// they should. Run with -close_fd_mask=3: the fuzzer then reports on a
// descriptor of its own, and the sanitizers report there too.
//
// Properties: the tools never crash, leak or stop the process themselves;
// the exit status is one the tools document (0, 1 or 2); a file the input
// names stays inside the working directory.
//
// Input: a knob byte (bit 0: zqinventory rather than zqupdate; bits 1-2: the
// host template), then NUL-separated fields: each is an argument, except
// that a field starting with byte 1 is what standard input holds.
#include <sanitizer/common_interface_defs.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/firmware_types.h"
#include "fuzz_host.h"
#include "model/image_maker.h"
#include "zqinventory.h"
#include "zqupdate.h"

namespace {


constexpr size_t MAX_ARGS = 32;
constexpr size_t MAX_ANSWER = 4096;  // well inside a pipe's buffer
const char *const templates[] = {"demo", "esxi", "esx", "no-driver"};

struct image_file {
  const char *name;
  std::vector<uint8_t> bytes;
};

std::vector<image_file> make_image_files() {
  auto reflash = [](uint32_t type, uint32_t subtype, uint16_t major) {
    sim::image_spec spec;
    spec.type = type;
    spec.subtype = subtype;
    spec.version[0] = major;
    spec.version[1] = 1;
    spec.code_size = 512;
    return sim::make_reflash_image(spec);
  };
  std::vector<uint8_t> rom(512, 0);
  rom[0] = 0x55, rom[1] = 0xAA;
  return {{"q520.bin", reflash(IMAGE_TYPE_MCFW, 37, 9)},
          {"brena.bin", reflash(IMAGE_TYPE_MCFW, 20, 9)},
          {"bootrom.bin", reflash(IMAGE_TYPE_BOOTROM, 7, 9)},
          {"ipxe.rom", rom},
          {"notes.txt", {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}}};
}

// Writing the files costs more than most runs, and most runs only read
// them: the directory is made again only after a run that may have changed it.
bool work_dir_changed = true;

void reset_work_dir() {
  static const std::vector<image_file> files = make_image_files();
  if (!work_dir_changed) return;
  work_dir_changed = false;
  std::error_code ec;
  std::filesystem::remove_all(fuzz::work_dir(), ec);
  std::filesystem::create_directories(fuzz::work_dir(), ec);
  for (const auto &f : files) {
    std::ofstream out(fuzz::work_dir() + "/" + f.name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
  }
}

// The descriptors the standard streams had when the fuzzer started.
struct saved_streams {
  int out = -1, err = -1;
};

saved_streams &saved() {
  static saved_streams s = [] {
    saved_streams made{::dup(1), ::dup(2)};
    FUZZ_REQUIRE(made.out >= 0 && made.err >= 0);
    // Sanitizer reports go where standard error went at the start, whatever
    // an input reopens standard error onto.
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(::dup(2))));
    return made;
  }();
  return s;
}

// A reopen that failed leaves the stream closed; one that worked leaves its
// descriptor on a file. Either way the stream ends on its old descriptor.
void restore(FILE *stream, int fd, int saved_fd) {
  std::fflush(stream);
  if (::fileno(stream) != fd) FUZZ_REQUIRE(std::freopen("/dev/null", "w", stream) != nullptr);
  FUZZ_REQUIRE(::fileno(stream) == fd && ::dup2(saved_fd, fd) == fd);
  std::clearerr(stream);
}

// Standard input holds the answer and then ends.
void feed_stdin(const std::string &answer) {
  int fds[2];
  FUZZ_REQUIRE(::pipe(fds) == 0);
  std::string text = answer.substr(0, MAX_ANSWER);
  FUZZ_REQUIRE(::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  FUZZ_REQUIRE(::dup2(fds[0], 0) == 0);
  ::close(fds[0]);
  __fpurge(stdin);
  std::clearerr(stdin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  saved();
  fuzz::reader in(data, size);
  uint8_t knob = in.byte();
  bool inventory = knob & 1;
  std::vector<std::string> args{inventory ? "zqinventory" : "zqupdate"};
  std::string answer;
  while (!in.empty() && args.size() <= MAX_ARGS) {
    std::string f = in.field();
    if (!f.empty() && f[0] == '\1')
      answer = f.substr(1);
    else
      args.push_back(f);
  }
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  reset_work_dir();
  feed_stdin(answer);
  int status;
  {
    fuzz::run run(fuzz::template_host(templates[(knob >> 1) % 4]));
    int argc = static_cast<int>(args.size());
    status = inventory ? zqinventory_main(argc, argv.data()) : zqupdate_main(argc, argv.data());
    work_dir_changed = run.os().work_changed();
  }
  restore(stdout, 1, saved().out);
  restore(stderr, 2, saved().err);
  FUZZ_REQUIRE(status >= 0 && status <= 2);
  return 0;
}
