// The inventory tool's run: options, start-up, the port loop and the ending
// that sets the exit code. In Ulvo mode every ending after the options writes
// a well-formed document and succeeds, since the vendor's collector reads
// the document, not the status.
#include "zqinventory.h"

#include <getopt.h>
#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/errno_text.h"
#include "base/messages.h"
#include "config/dynamic_cfg.h"
#include "device/zqu_device.h"
#include "device/zqu_device_shared.h"
#include "inventory_json.h"
#include "inventory_options.h"
#include "inventory_report.h"
#include "inventory_texts.h"
#include "message_domain.h"
#include "nv/nv.h"
#include "report/info_stream.h"
#include "report/json_stdout.h"
#include "report/output_file.h"
#include "report/ulvo_devices.h"
#include "state/update_journal_report.h"
#include "sys/os.h"

namespace zqinventory {

namespace {

const char short_options[] = "vVh";

const struct option options[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"ulvo", no_argument, nullptr, OPTION_ULVO},
    {"output-file", required_argument, nullptr, OPTION_OUTPUT_FILE},
    {"json", no_argument, nullptr, OPTION_JSON},
    {nullptr, 0, nullptr, 0},
};

enum class action { inventory, help, version };

struct command_line {
  action act = action::inventory;
  uint32_t flag_options = 0;
};

enum parse_result { PARSE_OK, PARSE_BAD_OPTION, PARSE_OUTPUT_FAILED };

parse_result parse_options(int argc, char **argv, command_line *cl) {
  optind = 0;  // a full reset, so that a second run in one process parses afresh
  set_info_stream(stdout);
  int opt;
  while ((opt = getopt_long(argc, argv, short_options, options, nullptr)) != -1) {
    switch (opt) {
      case OPTION_HELP:
      case 'h':
        cl->act = action::help;
        break;
      case OPTION_VERSION:
      case 'V':
        cl->act = action::version;
        break;
      case OPTION_ULVO:
        cl->flag_options |= OPTION_ULVO;
        sys::host().reopen_stream("/dev/null", "w", stderr);
        set_info_stream(stderr);
        break;
      case OPTION_OUTPUT_FILE:
        if (!reopen_stdout(optarg)) return PARSE_OUTPUT_FAILED;
        break;
      case OPTION_JSON:
        cl->flag_options |= OPTION_JSON;
        break;
      default:  // unknown options, and -v, which means nothing here
        return PARSE_BAD_OPTION;
    }
  }
  return PARSE_OK;
}

struct loop_outcome {
  bool fatal = false;
  bool matched_adapter = false;
  bool any_privileged = false;
  bool xml_started = false;
};

// Only a listed adapter's master port stands in the Ulvo inventory, and only
// when its Device element can name its bus, device and function.
bool ulvo_candidate(const zqu_device *dev) {
  return get_ulvo_device(dev) && get_pci_addr_nums(dev->pci_addr);
}

bool is_ulvo(uint32_t flag_options) { return flag_options & OPTION_ULVO; }

// One port of the inventory: 0 when it was reported (in Ulvo mode an
// inaccessible adapter is reported too), else -1 with errno from the open of
// its dynamic configuration. The configuration stays open until every port
// of the adapter has been reported. With `results` (--json) the port is
// noted there as well.
int show_status(zqu_device *dev, uint32_t flag_options, inventory_results *results) {
  inventory_results::port *noted = results ? &results->take_up(dev) : nullptr;
  dynamic_cfg_context *dynamic_cfg = dynamic_cfg_open(dev, NV_PART_DYNAMIC_CFG);
  if (!dynamic_cfg) {
    if (noted && errno == EOPNOTSUPP) noted->accessible = false;
    if (noted && errno != EOPNOTSUPP) noted->error = errno;
    if (!is_ulvo(flag_options)) return -1;
    print_ulvo_access_failure();
    return 0;
  }
  firmware_versions versions;
  bool bundle_read = get_firmware_versions(dynamic_cfg, &versions);
  if (noted) {
    noted->versions = versions;
    noted->read = true;
  }
  if (!is_ulvo(flag_options))
    print_human_readable_versions(dev, &versions);
  else if (!bundle_read)
    print_ulvo_access_failure();  // the collector would record a stand-in as installed
  else
    print_ulvo_adapter_info(dev, &versions);
  return 0;
}

// The ports of dev's adapter (dev alone when it was not grouped), in
// their list's order.
template <typename Visit>
void for_each_port_of_adapter(zqu_device *dev, Visit visit) {
  if (!dev->master_port) {
    visit(dev);
    return;
  }
  for (zqu_sll *node = dev->master_port->ports.head; node; node = node->next) visit(zqu_device_from_node(node));
}

// Once the port at `done` is the adapter's last in the array, its
// configurations are closed: only reads were made, so closing writes
// nothing, and the run holds one adapter's configurations at a time
// rather than every adapter's. Until then the adapter's ports keep theirs
// open, so that they share one copy and a damaged one is repaired (and
// reported) once.
void release_finished_adapter(zqu_device *devs, int done) {
  zqu_device *dev = &devs[done];
  bool more = false;
  for_each_port_of_adapter(dev, [&](zqu_device *port) { more = more || port - devs > done; });
  if (more) return;
  for_each_port_of_adapter(dev, [](zqu_device *port) {
    if (port->dyn_context) dynamic_cfg_close(port->dyn_context);
  });
}

loop_outcome port_loop(zqu_device *devs, int count, uint32_t flag_options, inventory_results *results) {
  loop_outcome out;
  for (int i = 0; i < count; release_finished_adapter(devs, i), ++i) {
    zqu_device *dev = &devs[i];
    if (is_ulvo(flag_options)) {
      if (!ulvo_candidate(dev)) continue;
      if (!out.xml_started) {
        print_inventory_xml_opening(false, sys::host().now());
        out.xml_started = true;
      }
    }
    out.matched_adapter = true;
    errno = 0;
    if (show_status(dev, flag_options, results) == 0) {
      out.any_privileged = true;
    } else if (errno != EOPNOTSUPP) {
      out.fatal = true;
      return out;
    }
  }
  return out;
}

// The dynamic configurations are only read, so closing them writes nothing;
// what the loop left open (it stopped early) is closed here.
void release_ports(zqu_device *devs, int count) {
  for (int i = 0; i < count; ++i)
    if (devs[i].dyn_context) dynamic_cfg_close(devs[i].dyn_context);
  std::free(devs);
}

// Every failure after the options ends here. A document already begun is
// closed rather than followed by a second one.
int fatal_end(uint32_t flag_options, int err, bool xml_started = false, inventory_results *results = nullptr) {
  if (results) results->fail(err, "Fatal error: " + errno_description(err));
  if (is_ulvo(flag_options)) {
    if (xml_started)
      print_inventory_xml_closing();
    else
      print_inventory_xml_opening(true, sys::host().now());
    return 0;
  }
  print_fatal_error(err);
  return 1;
}

int run_inventory(run_context *this_run, uint32_t flag_options, inventory_results *results) {
  if (nv_init(this_run) != 0) return fatal_end(flag_options, errno, false, results);
  zqu_device *devs = nullptr;
  int count = zqu_device_enum(this_run, &devs);
  if (count < 0) return fatal_end(flag_options, errno, false, results);
  loop_outcome out = port_loop(devs, count, flag_options, results);
  int err = errno;
  release_ports(devs, count);
  if (out.fatal) return fatal_end(flag_options, err, out.xml_started, results);
  if (out.xml_started) print_inventory_xml_closing();
  if (out.matched_adapter) {
    if (out.any_privileged || is_ulvo(flag_options)) return 0;
    std::fputs(zq_text("\nNo adapters could be accessed. You may need to run this utility as root.\n"), stderr);
    if (results) results->fail(0, "No adapters could be accessed. You may need to run this utility as root.");
    return 1;
  }
  // No port at all, or none that the vendor's table lists.
  if (is_ulvo(flag_options)) return fatal_end(flag_options, 0);
  std::fprintf(stderr, zq_text("No %s adapters found\n"), PRODUCT_FAMILY);
  if (results) results->fail(0, std::string("No ") + PRODUCT_FAMILY + " adapters found");
  return 1;
}

// --json makes the whole output, so it goes with the inventory alone.
bool json_conflict(const command_line &cl, const char *argv0) {
  if (!(cl.flag_options & OPTION_JSON)) return false;
  const char *why = nullptr;
  if (cl.flag_options & OPTION_ULVO)
    why = "--json and --ulvo each make the whole output; give one of them";
  else if (cl.act != action::inventory)
    why = "--json is for the inventory: it does not go with --help or --version";
  if (!why) return false;
  std::fprintf(stderr, "%s: %s\n", argv0, why);
  print_usage_hint(argv0);
  return true;
}

}  // namespace

}  // namespace zqinventory

int zqinventory_main(int argc, char **argv) {
  using namespace zqinventory;
  run_context this_run(run_facts::kept);
  std::setlocale(LC_ALL, "");
  bind_inventory_message_domain();
  textdomain("zqinventory");

  command_line cl;
  switch (parse_options(argc, argv, &cl)) {
    case PARSE_BAD_OPTION:
      print_usage_hint(argv[0]);
      return 2;
    case PARSE_OUTPUT_FAILED:
      return 1;
    case PARSE_OK:
      break;
  }
  if (optind < argc) {
    std::fprintf(stderr, zq_text("%s: invalid arguments\n"), argv[0]);
    print_usage_hint(argv[0]);
    return 2;
  }
  // Before any output of ours: an update that did not finish is the first
  // thing the operator must hear of.
  report_unfinished_updates();
  if (json_conflict(cl, argv[0])) return 2;
  if (cl.flag_options & OPTION_JSON) {
    json_stdout_scope reserved;
    inventory_results results;
    int status = zqu_device_init(&this_run) != 0 ? fatal_end(cl.flag_options, errno, false, &results)
                                                 : run_inventory(&this_run, cl.flag_options, &results);
    if (!reserved.write(results.document()) && status == 0) status = 1;
    return status;
  }
  if (zqu_device_init(&this_run) != 0) return fatal_end(cl.flag_options, errno);
  switch (cl.act) {
    case action::help:
      usage();
      return 0;
    case action::version:
      return show_versions(&this_run);
    case action::inventory:
      break;
  }
  return run_inventory(&this_run, cl.flag_options, nullptr);
}
