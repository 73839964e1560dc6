#include "cli/zqsim_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "files/host_dir.h"
#include "files/host_file.h"
#include "kernel/kernel.h"
#include "kernel_link/kernel_link.h"
#include "model/describe.h"
#include "model/image_maker.h"
#include "model/templates.h"
#include "recording/run_stats.h"
#include "recording/seam_recorder.h"
#include "recording/seam_replay.h"
#include "zqinventory.h"
#include "zqupdate.h"

namespace sim {

namespace {

constexpr int usage_status = 2;

const char usage_text[] =
    "usage: zqsim [--host DIR] [--template NAME] [--events FILE] [--stats FILE]\n"
    "             [--record FILE] [--stop-after N] [--power-loss] [--changes FILE]\n"
    "             TOOL [ARG...]\n"
    "       zqsim [--host DIR] [--template NAME] --show\n"
    "       zqsim [--host SRC [--template NAME] [--events FILE]] --capture NEW\n"
    "             [--capture-flash] [--anonymise]\n"
    "       zqsim --replay FILE [--stats FILE]\n"
    "       zqsim [--host DIR] [--template NAME] [--events FILE] --kernel-link\n"
    "       zqsim --templates\n"
    "       zqsim --make-image FILE TYPE SUBTYPE VERSION [CODE_SIZE]\n"
    "TOOL is zqupdate or zqinventory. DIR (default ./zqsim-host) is created from\n"
    "template NAME (default demo) when it holds no host. --capture copies the host\n"
    "zqsim runs on (or the simulated host in SRC) into the new host directory NEW.\n";

struct options {
  std::string host_dir = "zqsim-host";
  std::string template_name = "demo";
  std::string events_file;
  std::string capture_dir;
  std::string stats_file;
  std::string record_file;
  std::string replay_file;
  std::string changes_file;
  uint64_t stop_after = 0;  // 0: the tool runs to its end
  bool power_loss = false;  // a stop loses what the state directory's disk does not hold
  bool host_given = false;
  bool template_given = false;
  bool capture = false;
  bool capture_flash = false;
  bool anonymise = false;
  bool show = false;
  bool kernel_link = false;
  bool templates = false;
  bool help = false;
  int tool_index = 0;  // argv index of TOOL, 0 when none
};

int usage(const char *problem) {
  if (problem) std::fprintf(stderr, "zqsim: %s\n", problem);
  std::fputs(usage_text, stderr);
  return usage_status;
}

// A count of calls: decimal digits, from 1.
bool parse_count(const std::string &text, uint64_t *out) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out > 0;
}

// Options come before TOOL; everything after TOOL belongs to the tool.
bool parse(int argc, char **argv, options *o, std::string *problem) {
  bool given_events = false, given_other = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char *name, std::string *out) {
      std::string eq = std::string(name) + "=";
      if (a.compare(0, eq.size(), eq) == 0) {
        *out = a.substr(eq.size());
        return true;
      }
      if (a != name) return false;
      if (i + 1 >= argc) {
        *problem = "option " + a + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    bool *given = nullptr;
    if (value("--host", &o->host_dir)) given = &o->host_given;
    else if (value("--template", &o->template_name)) given = &o->template_given;
    else if (value("--capture", &o->capture_dir)) given = &o->capture;
    else if (value("--events", &o->events_file)) given = &given_events;
    else if (value("--stats", &o->stats_file)) given = &given_other;
    else if (value("--record", &o->record_file)) given = &given_other;
    else if (value("--replay", &o->replay_file)) given = &given_other;
    else if (value("--changes", &o->changes_file)) given = &given_other;
    else if (std::string n; value("--stop-after", &n)) {
      if (!parse_count(n, &o->stop_after)) *problem = "--stop-after needs a number of calls from 1";
      given = &given_other;
    }
    if (!problem->empty()) return false;
    if (given) {
      *given = true;
      continue;
    }
    if (a == "--show") o->show = true;
    else if (a == "--power-loss") o->power_loss = true;
    else if (a == "--capture-flash") o->capture_flash = true;
    else if (a == "--anonymise") o->anonymise = true;
    else if (a == "--kernel-link") o->kernel_link = true;
    else if (a == "--templates") o->templates = true;
    else if (a == "--help" || a == "-h") o->help = true;
    else if (!a.empty() && a[0] == '-') {
      *problem = "unknown option " + a;
      return false;
    } else {
      o->tool_index = i;
      return true;
    }
  }
  return true;
}

// Whether the directory holds a host: anything named host.json counts, so
// that a host file that is not a regular file is refused when loaded rather
// than silently replaced by a template.
bool holds_host(const std::string &dir) {
  struct ::stat st;
  std::string ignored;
  return stat_below(dir, "host.json", &st, &ignored) != 0;
}

// Loads the host directory, making it from the template when it holds no
// host, and locks it for the rest of the run.
bool open_host(const options &o, host *h, host_lock *lock) {
  std::string err;
  if (!holds_host(o.host_dir)) {
    if (!is_template_name(o.template_name)) {
      std::fprintf(stderr, "zqsim: unknown template %s\n", o.template_name.c_str());
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(o.host_dir, ec);
  }
  if (!lock->take(o.host_dir, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return false;
  }
  // Another run may have made the host while this one waited.
  if (!holds_host(o.host_dir)) {
    // A misspelt --host would otherwise run the tool on a new demo host
    // without a word.
    std::fprintf(stderr, "zqsim: no host in %s: made one from template %s\n", o.host_dir.c_str(),
                 o.template_name.c_str());
    *h = host{};
    if (!make_template(o.template_name, h)) {
      std::fprintf(stderr, "zqsim: unknown template %s\n", o.template_name.c_str());
      return false;
    }
    if (!save_host(o.host_dir, *h, &err)) {
      std::fprintf(stderr, "zqsim: %s\n", err.c_str());
      return false;
    }
  }
  if (!load_host(o.host_dir, h, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return false;
  }
  return true;
}

// The event log the host file asks for lives in the host directory, and is
// written there as any of its files: through an exclusive temporary, no
// link followed.
bool write_host_events(const std::string &dir, const std::string &rel, event_log &log) {
  std::string text = log.render(), err;
  if (write_below(dir, rel, std::as_bytes(std::span(text)), &err)) return true;
  std::fprintf(stderr, "zqsim: %s\n", err.c_str());
  return false;
}

bool write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "zqsim: %s: cannot write\n", path.c_str());
    return false;
  }
  return true;
}

bool write_events(const std::string &path, event_log &log) { return path.empty() || write_text(path, log.render()); }

// What must happen when a run ends, whether the tool returns or exits.
struct run_state {
  host *h = nullptr;
  kernel *k = nullptr;
  seam_recorder *calls = nullptr;  // when the run is counted or recorded
  std::string host_dir;
  std::string events_file;
  std::string stats_file;
  std::string changes_file;
  bool power_loss = false;
  bool finished = true;
};
run_state current_run;

// One call number a line: the calls after which the host had changed.
bool write_changes(const std::string &path, const seam_recorder &calls) {
  std::string text;
  for (uint64_t n : calls.changing_calls()) text += std::to_string(n) + "\n";
  return write_text(path, text);
}

// Saves what the run leaves: the recording, the host, the event log, the
// figures. The tool's streams are the caller's business.
bool save_run() {
  run_state &r = current_run;
  if (r.finished) return true;
  r.finished = true;
  sys::install(sys::real_os());
  bool ok = true;
  std::string err;
  if (r.calls && !r.calls->finish_recording(&err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    ok = false;
  }
  if (!save_host(r.host_dir, *r.h, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    ok = false;
  }
  if (!r.events_file.empty()) ok = write_events(r.events_file, r.k->log()) && ok;
  else if (!r.h->events_file.empty()) ok = write_host_events(r.host_dir, r.h->events_file, r.k->log()) && ok;
  if (!r.stats_file.empty())
    ok = write_text(r.stats_file, run_stats(*r.h, *r.calls, r.k->traffic(), {r.k->spent_ns(), r.k->least_ns()},
                                            measure_process())) &&
         ok;
  if (!r.changes_file.empty()) ok = write_changes(r.changes_file, *r.calls) && ok;
  return ok;
}

bool finish_run() {
  if (current_run.finished) return true;
  std::fflush(stdout);
  std::fflush(stderr);
  return save_run();
}

void finish_at_exit() { finish_run(); }

// The status of a run stopped as by a power loss (128 + SIGKILL, as a shell
// reports a process killed with kill -9).
constexpr int stopped_status = 137;

// --stop-after: the tool ends between two calls. Nothing more of it runs:
// no destructor, no exit handler, and what it left in its standard output
// buffer is lost, as it would be. The host is saved as the calls left it.
// With --power-loss, what the kernel had not yet put on disk goes first.
[[noreturn]] void stop_run() {
  std::string err;
  bool lost = !current_run.power_loss || current_run.k->lose_unflushed(&err);
  if (!lost) std::fprintf(stderr, "zqsim: %s\n", err.c_str());
  bool saved = save_run();
  std::_Exit(lost && saved ? stopped_status : usage_status);
}

int run_tool(const options &o, int argc, char **argv) {
  std::string tool = argv[o.tool_index];
  int (*tool_main)(int, char **) = nullptr;
  if (tool == "zqupdate") tool_main = zqupdate_main;
  else if (tool == "zqinventory") tool_main = zqinventory_main;
  else return usage(("unknown tool " + tool).c_str());

  static host h;  // outlives an exit() from inside the tool
  static host_lock lock;  // held until the host is saved, even after an exit()
  if (!open_host(o, &h, &lock)) return usage_status;
  static kernel *k = nullptr;
  k = new kernel(h);
  if (o.power_loss) k->track_power_loss();
  // A log that no file will hold is not kept: on a wide host it would run
  // to millions of lines.
  if (o.events_file.empty() && h.events_file.empty()) k->log().keep(false);
  // Counting and recording sit in front of the kernel only when asked for.
  static seam_recorder *calls = nullptr;
  if (!o.stats_file.empty() || !o.record_file.empty() || !o.changes_file.empty() || o.stop_after)
    calls = new seam_recorder(*k);
  if (o.stop_after) calls->stop_after(o.stop_after, stop_run);
  std::vector<std::string> args(argv + o.tool_index, argv + argc);
  std::string err;
  if (!o.record_file.empty() && !calls->record_to(o.record_file, args, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return usage_status;
  }
  current_run =
      run_state{&h, k, calls, o.host_dir, o.events_file, o.stats_file, o.changes_file, o.power_loss, false};
  static bool registered = false;
  if (!registered) registered = std::atexit(finish_at_exit) == 0;

  std::vector<char *> targv;
  targv.push_back(tool.data());
  for (int i = o.tool_index + 1; i < argc; i++) targv.push_back(argv[i]);
  targv.push_back(nullptr);

  if (calls) sys::install(*calls);
  else sys::install(*k);
  int status = tool_main(static_cast<int>(targv.size()) - 1, targv.data());
  bool saved = finish_run();
  delete calls;
  calls = nullptr;
  delete k;
  k = nullptr;
  lock.release();
  return saved ? status : usage_status;
}

// A recorded tool run played back on its recorded answers alone: what the
// tool costs without the simulator. The figures go to the stats file.
struct replay_state {
  seam_replay *replay = nullptr;
  std::string stats_file;
  process_figures start;
  bool finished = true;
};
replay_state current_replay;

bool finish_replay() {
  replay_state &r = current_replay;
  if (r.finished) return true;
  r.finished = true;
  process_figures end = measure_process();
  std::fflush(stdout);
  std::fflush(stderr);
  sys::install(sys::real_os());
  if (r.replay->calls_left()) {
    std::fprintf(stderr, "zqsim: replay: the tool ended after %llu calls; the recording has more\n",
                 static_cast<unsigned long long>(r.replay->calls_played()));
    return false;
  }
  if (r.stats_file.empty()) return true;
  char text[256];
  std::snprintf(text, sizeof text, "calls %llu\ncpu_ns %llu\nrecording_kb %llu\nrss_start_kb %llu\npeak_rss_kb %llu\n",
                static_cast<unsigned long long>(r.replay->calls_played()),
                static_cast<unsigned long long>(end.cpu_ns - r.start.cpu_ns),
                static_cast<unsigned long long>((r.replay->recording_size() + 1023) / 1024),
                static_cast<unsigned long long>(r.start.rss_kb), static_cast<unsigned long long>(end.peak_rss_kb));
  return write_text(r.stats_file, text);
}

void finish_replay_at_exit() {
  if (!finish_replay()) std::_Exit(usage_status);
}

int replay(const options &o) {
  if (o.host_given || o.template_given || !o.events_file.empty() || !o.record_file.empty() || o.tool_index ||
      o.stop_after || !o.changes_file.empty() || o.power_loss ||
      o.show || o.capture)
    return usage("--replay takes only --stats");
  static seam_replay *r = new seam_replay;  // outlives an exit() from inside the tool
  std::string err;
  if (!r->load(o.replay_file, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return usage_status;
  }
  std::vector<std::string> args = r->args();
  int (*tool_main)(int, char **) = nullptr;
  if (args[0] == "zqupdate") tool_main = zqupdate_main;
  else if (args[0] == "zqinventory") tool_main = zqinventory_main;
  else return usage(("unknown tool " + args[0]).c_str());
  std::vector<char *> targv;
  for (auto &a : args) targv.push_back(a.data());
  targv.push_back(nullptr);
  std::atexit(finish_replay_at_exit);
  current_replay = replay_state{r, o.stats_file, measure_process(), false};
  sys::install(*r);
  int status = tool_main(static_cast<int>(targv.size()) - 1, targv.data());
  return finish_replay() ? status : usage_status;
}

// Writes an unsigned reflash image file; TYPE and SUBTYPE as the catalogue
// numbers them, VERSION a.b.c.d.
int make_image(int argc, char **argv) {
  std::vector<std::string> args(argv + 2, argv + argc);
  image_spec spec;
  std::string err;
  if (args.empty()) return usage("--make-image needs FILE TYPE SUBTYPE VERSION [CODE_SIZE]");
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (!parse_image_spec(rest, &spec, &err)) return usage(err.c_str());
  std::vector<uint8_t> image = make_reflash_image(spec);
  std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "zqsim: %s: cannot write\n", args[0].c_str());
    return usage_status;
  }
  return 0;
}

// Copies a host into a new host directory: the real one, or with --host the
// simulated one, through the same code (only the OS seam differs). The
// source is only read; a simulated source is not saved back.
int capture(const options &o) {
  if (o.template_given && !o.host_given) return usage("--template with --capture needs --host");
  if (!o.events_file.empty() && !o.host_given) return usage("--events with --capture needs --host");
  if (holds_host(o.capture_dir)) {
    std::fprintf(stderr, "zqsim: %s already holds a host\n", o.capture_dir.c_str());
    return usage_status;
  }
  host src;
  host_lock src_lock;
  std::unique_ptr<kernel> k;
  if (o.host_given) {
    if (!open_host(o, &src, &src_lock)) return usage_status;
    k = std::make_unique<kernel>(src);
    sys::install(*k);
  }
  capture_options co;
  co.flash = o.capture_flash;
  host captured;
  std::string err;
  bool ok = capture_host(co, &captured, &err);
  sys::install(sys::real_os());
  if (k && !write_events(o.events_file, k->log())) return usage_status;
  if (!ok) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return usage_status;
  }
  if (o.anonymise) {
    std::random_device entropy;
    std::string left_in;
    if (!anonymise(&captured, (static_cast<uint64_t>(entropy()) << 32) | entropy(), &left_in)) {
      std::fprintf(stderr,
                   "zqsim: %s: an original MAC address or serial number is left after anonymising; nothing saved\n",
                   (std::filesystem::path(o.capture_dir) / left_in).c_str());
      return usage_status;
    }
  }
  // The new directory is locked while it is written, and must still hold
  // no host once it is.
  std::error_code ec;
  std::filesystem::create_directories(o.capture_dir, ec);
  host_lock new_lock;
  if (!new_lock.take(o.capture_dir, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return usage_status;
  }
  if (holds_host(o.capture_dir)) {
    std::fprintf(stderr, "zqsim: %s already holds a host\n", o.capture_dir.c_str());
    return usage_status;
  }
  if (!save_host(o.capture_dir, captured, &err)) {
    std::fprintf(stderr, "zqsim: %s\n", err.c_str());
    return usage_status;
  }
  return 0;
}

}  // namespace

int zqsim_main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--make-image") == 0) return make_image(argc, argv);
  options o;
  std::string problem;
  if (!parse(argc, argv, &o, &problem)) return usage(problem.c_str());
  if (o.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (o.templates) {
    for (const auto &name : template_forms())
      std::printf("%-10s %s\n", name.c_str(), template_summary(name).c_str());
    return 0;
  }
  if ((o.capture_flash || o.anonymise) && !o.capture) return usage("--capture-flash and --anonymise go with --capture");
  if (!o.replay_file.empty()) return replay(o);
  if ((!o.stats_file.empty() || !o.record_file.empty()) && (o.capture || o.show))
    return usage("--stats and --record go with a tool run or --replay");
  if ((o.stop_after || !o.changes_file.empty()) && (o.capture || o.show))
    return usage("--stop-after and --changes go with a tool run");
  if (o.power_loss && !o.stop_after && o.changes_file.empty())
    return usage("--power-loss goes with --stop-after or --changes");
  if (o.capture) {
    if (o.tool_index || o.show) return usage("--capture takes no tool and no --show");
    return capture(o);
  }
  if (o.kernel_link) {
    if (o.tool_index || o.show || o.stop_after || !o.stats_file.empty() || !o.record_file.empty() ||
        !o.changes_file.empty())
      return usage("--kernel-link takes only --host, --template and --events");
    host h;
    host_lock lock;
    if (!open_host(o, &h, &lock)) return usage_status;
    return kernel_link(h, o.host_dir, o.events_file);
  }
  if (o.show) {
    if (o.tool_index) return usage("--show takes no tool");
    host h;
    host_lock lock;
    if (!open_host(o, &h, &lock)) return usage_status;
    std::fputs(describe(h).c_str(), stdout);
    return 0;
  }
  if (!o.tool_index) return usage("no tool given");
  return run_tool(o, argc, argv);
}

}  // namespace sim
