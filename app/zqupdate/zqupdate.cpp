// The update tool's run: options, checks, port selection, the port loop and
// the closing message that sets the exit code.
#include "zqupdate.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/errno_text.h"
#include "base/messages.h"
#include "base/owned.h"
#include "base/utils.h"
#include "device/zqu_device.h"
#include "firmware_catalogue.h"
#include "firmware_status.h"
#include "image_matching.h"
#include "load_firmware.h"
#include "nv/nv.h"
#include "port_actions.h"
#include "port_selection.h"
#include "report/info_stream.h"
#include "report/json_stdout.h"
#include "report/output_file.h"
#include "report/ulvo_devices.h"
#include "state/update_journal_report.h"
#include "sys/os.h"
#include "ulvo_report.h"
#include "update_results.h"
#include "zqupdate_options.h"
#include "zqupdate_texts.h"

namespace {

const char short_options[] = "i:vVMhsy";

const struct option options[] = {
    {"help", no_argument, nullptr, OPTION_HELP},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"manifest", no_argument, nullptr, OPTION_MANIFEST},
    {"list", no_argument, nullptr, OPTION_LIST},
    {"adapter", required_argument, nullptr, OPTION_ADAPTER},
    {"write", no_argument, nullptr, OPTION_UPDATE},
    {"force", no_argument, nullptr, OPTION_FORCE},
    {"yes", no_argument, nullptr, OPTION_YES},
    {"backup", no_argument, nullptr, OPTION_BACKUP},
    {"image", required_argument, nullptr, OPTION_IMAGE},
    {"verbose", no_argument, nullptr, OPTION_VERBOSE},
    {"silent", no_argument, nullptr, OPTION_SILENT},
    {"phy", no_argument, nullptr, OPTION_PHY},
    {"bootrom", no_argument, nullptr, OPTION_BOOTROM},
    {"mc", no_argument, nullptr, OPTION_MC},
    {"fc", no_argument, nullptr, OPTION_FC},
    {"mum", no_argument, nullptr, OPTION_MUM},
    {"fpga", no_argument, nullptr, OPTION_FPGA},
    {"fpgadiag", no_argument, nullptr, OPTION_FPGADIAG},
    {"cpld", no_argument, nullptr, OPTION_CPLD},
    {"fake-v1", no_argument, nullptr, OPTION_V1},
    {"fake-v9", no_argument, nullptr, OPTION_V9},
    {"full-erase", no_argument, nullptr, OPTION_FULL_ERASE},
    {"uefirom", no_argument, nullptr, OPTION_UEFI},
    {"ipxe-image", required_argument, nullptr, OPTION_IPXE},
    {"restore-bootrom", no_argument, nullptr, OPTION_RESTORE_BOOTROM},
    {"bundle", no_argument, nullptr, OPTION_BUNDLE},
    {"ulvo", no_argument, nullptr, OPTION_ULVO},
    {"output-file", required_argument, nullptr, OPTION_OUTPUT_FILE},
    {"json", no_argument, nullptr, OPTION_JSON},
    {nullptr, 0, nullptr, 0},
};

// What the run does: the last action option wins. Kept apart from the bit
// sets, which only say how.
enum class update_action { help, version, manifest, list, status, write, restore_bootrom };

struct command_line {
  update_action action = update_action::status;
  uint32_t update_options = 0;  // OPTION_* update bits
  uint32_t firmware_types = 0;  // OPTION_* kind bits
  const char *if_name = nullptr;
  const char *image_path = nullptr;
  bool adapter_given = false;
  bool image_given = false;
  bool ipxe_given = false;
  port_selection ports;
  bool json = false;  // --json: one JSON document on standard output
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
        cl->action = update_action::help;
        break;
      case OPTION_VERSION:
      case 'V':
        cl->action = update_action::version;
        break;
      case OPTION_MANIFEST:
      case 'M':
        cl->action = update_action::manifest;
        break;
      case OPTION_LIST:
        cl->action = update_action::list;
        break;
      case OPTION_ADAPTER:
      case 'i':
        cl->if_name = optarg;
        cl->adapter_given = true;
        break;
      case OPTION_UPDATE:
        cl->action = update_action::write;
        break;
      case OPTION_IMAGE:
        cl->update_options |= OPTION_IMAGE;
        cl->image_path = optarg;
        cl->image_given = true;
        break;
      case OPTION_IPXE:
        cl->update_options |= OPTION_IPXE | OPTION_FORCE;
        cl->image_path = optarg;
        cl->ipxe_given = true;
        break;
      case OPTION_RESTORE_BOOTROM:
        cl->update_options |= OPTION_RESTORE_BOOTROM;
        cl->action = update_action::restore_bootrom;
        break;
      case OPTION_ULVO:
        sys::host().reopen_stream("/dev/null", "w", stderr);
        set_info_stream(stderr);
        cl->update_options |= OPTION_ULVO | OPTION_SILENT;
        break;
      case OPTION_OUTPUT_FILE:
        if (!reopen_stdout(optarg)) return PARSE_OUTPUT_FAILED;
        break;
      case OPTION_JSON:
        cl->json = true;
        break;
      case OPTION_VERBOSE:
      case 'v': cl->update_options |= OPTION_VERBOSE; break;
      case OPTION_SILENT:
      case 's': cl->update_options |= OPTION_SILENT; break;
      case OPTION_YES:
      case 'y': cl->update_options |= OPTION_YES; break;
      case OPTION_FORCE: cl->update_options |= OPTION_FORCE; break;
      case OPTION_BACKUP: cl->update_options |= OPTION_BACKUP; break;
      case OPTION_V1: cl->update_options |= OPTION_V1; break;
      case OPTION_V9: cl->update_options |= OPTION_V9; break;
      case OPTION_FULL_ERASE: cl->update_options |= OPTION_FULL_ERASE; break;
      case OPTION_PHY: cl->firmware_types |= OPTION_PHY; break;
      case OPTION_BOOTROM: cl->firmware_types |= OPTION_BOOTROM; break;
      case OPTION_MC: cl->firmware_types |= OPTION_MC; break;
      case OPTION_FC: cl->firmware_types |= OPTION_FC; break;
      case OPTION_MUM: cl->firmware_types |= OPTION_MUM; break;
      case OPTION_FPGA: cl->firmware_types |= OPTION_FPGA; break;
      case OPTION_FPGADIAG: cl->firmware_types |= OPTION_FPGADIAG; break;
      case OPTION_CPLD: cl->firmware_types |= OPTION_CPLD; break;
      case OPTION_UEFI: cl->firmware_types |= OPTION_UEFI; break;
      case OPTION_BUNDLE: cl->firmware_types |= OPTION_BUNDLE; break;
      default:
        return PARSE_BAD_OPTION;
    }
  }
  return PARSE_OK;
}

bool invalid_combination(int argc, const command_line &cl) {
  bool has_image = cl.image_path != nullptr;
  bool status_or_write = cl.action == update_action::status || cl.action == update_action::write;
  if (optind < argc) return true;
  if (status_or_write && has_image && cl.firmware_types) return true;
  if (!status_or_write && has_image) return true;
  if ((cl.update_options & OPTION_V1) && (cl.update_options & OPTION_V9)) return true;
  if (cl.adapter_given && cl.action == update_action::list) return true;
  if (cl.image_given && cl.ipxe_given) return true;
  return false;
}

void print_banner() {
  std::printf(zq_text("%1$s firmware update utility [v%2$d.%3$d.%4$d]\n"), "Veltra", 7, 6, 1);
  std::fputs(zq_text("Reports, updates and restores the firmware of Veltra network adapters.\n"), stdout);
}

// A system error that ends the run, for the JSON document.
void note_fatal(update_results *results, int err) {
  if (results) results->fail(err, "Fatal error: " + errno_description(err));
}

struct loop_outcome {
  bool fatal = false;
  bool matched_adapter = false;
  bool any_privileged = false;
  bool matched_firmware = false;
};

// The answer a JSON run gives in place of the prompt.
uint32_t json_answer_bits(const command_line &cl) { return cl.update_options & (OPTION_SILENT | OPTION_YES); }

// The action on one candidate port: the per-port routine's result. In JSON
// mode the status report always runs, since its facts make the document,
// and a restore answers its question as the command line does (--silent or
// --yes), since nothing is asked then.
int run_action(const command_line &cl, zqu_device *dev, zqupdate_image_t *image, port_result *port) {
  uint32_t bits = cl.update_options | cl.firmware_types;
  switch (cl.action) {
    case update_action::list:
      info_printf("%-*.*s  %s\n", 16, 16, dev->netif_name, dev->mac_addr);
      return 0;
    case update_action::status:
      // Silent, the report is not printed, but whether an image file fits
      // still decides how the run ends, as it does when the report is shown.
      // JSON runs the report whatever, for its facts.
      if ((cl.update_options & OPTION_SILENT) && !port) return image ? image_fits_port(dev, image, bits) : 0;
      return show_status(dev, image, bits, port);
    case update_action::write:
      return update_firmware(dev, image, bits, port, cl.image_path);
    default:  // restore boot ROM: none of the run's other choices pass on
      if (port) return update_firmware(dev, nullptr, OPTION_RESTORE_BOOTROM_BITS | json_answer_bits(cl), port);
      return update_firmware(dev, nullptr, OPTION_RESTORE_BOOTROM_BITS);
  }
}

// What a per-port failure tells the JSON document about the port.
void note_port_result(port_result *port, int rc, int err) {
  if (!port || rc >= 0) return;
  if (err == EOPNOTSUPP && !port->error) {
    if (port->accessible) port->set_inaccessible(nullptr);
  } else if (!port->error) {
    port->error = err;
  }
}

loop_outcome port_loop(const command_line &cl, zqu_device *devs, int count, zqupdate_image_t *image,
                       update_results *results) {
  loop_outcome out;
  bool ulvo = cl.update_options & OPTION_ULVO;
  for (int i = 0; i < count; ++i) {
    zqu_device *dev = &devs[i];
    if (!is_candidate(cl.ports, *dev)) continue;
    if (ulvo) {
      const ulvo_device *row = get_ulvo_device(dev);
      if (!row) continue;
      ulvo_device_begin(row->display_name);
    }
    port_result *port = results ? &results->take_up(dev) : nullptr;
    int rc = run_action(cl, dev, image, port);
    int err = errno;
    note_port_result(port, rc, err);
    if (rc < 0 && err != EOPNOTSUPP) {
      // What the update procedure says failed tells more than the errno.
      if (port && !port->message.empty())
        results->fail(err, port->message);
      else
        note_fatal(results, err);
      print_fatal_error(err);
      out.fatal = true;
      return out;
    }
    if (rc >= 0) out.any_privileged = true;
    if (rc > 0) out.matched_firmware = true;
    if (ulvo) ulvo_device_end();
    out.matched_adapter = true;
    if (cl.ports.select != selection::all_ports) break;
  }
  return out;
}

int closing_message(const command_line &cl, const loop_outcome &out, update_results *results) {
  auto note = [&](std::string message) {
    if (results) results->fail(0, std::move(message));
  };
  if (!out.matched_adapter) {
    if (int status = report_address_unmatched(cl.ports, results)) return status;
    std::fprintf(stderr, zq_text("No %s adapters found\n"), "Veltra");
    note("No Veltra adapters found");
    return 1;
  }
  if (cl.action != update_action::list && !out.any_privileged) {
    std::fputs(zq_text("\nNo adapters could be accessed. You may need to run this utility as root.\n"), stderr);
    note("No adapters could be accessed. You may need to run this utility as root.");
    return 1;
  }
  if (cl.image_path && !out.matched_firmware) {
    if (cl.ports.select == selection::by_name) {
      std::fprintf(stderr, zq_text("%1$s cannot be applied to %2$s\n"), cl.image_path, cl.ports.if_name);
      note(std::string(cl.image_path) + " cannot be applied to " + cl.ports.if_name);
    } else {
      std::fprintf(stderr, zq_text("%s cannot be applied to any adapter\n"), cl.image_path);
      note(std::string(cl.image_path) + " cannot be applied to any adapter");
    }
    return 1;
  }
  if (cl.action == update_action::list || out.matched_firmware || (cl.update_options & OPTION_SILENT)) return 0;
  if (cl.ports.select == selection::by_name)
    std::fprintf(stderr, zq_text("No firmware is available for %1$s\n"), cl.ports.if_name);
  else
    std::fputs(zq_text("No firmware is available for any adapter\n"), stderr);
  return 0;
}

// Every end of a run that the command line did not refuse: in Ulvo mode the
// collector still gets a whole document, whatever was left open.
int fatal_end(const command_line &cl, int status) {
  if (cl.update_options & OPTION_ULVO) ulvo_report_fatal_end();
  return status;
}

int prepare_default_images() {
  for (size_t i = 0; i < NUM_FIRMWARE_OPS; ++i)
    if (init_image_from_fw_ops(all_firmware_ops[i], &default_images[i]) != 0) return -1;
  return 0;
}

}  // namespace

namespace {

// --json goes with the actions that look at adapters, and never with a
// question: a write or restore must be told its answer. Prints why not.
bool json_conflict(const command_line &cl, const char *argv0) {
  if (!cl.json) return false;
  const char *why = nullptr;
  if (cl.update_options & OPTION_ULVO)
    why = "--json and --ulvo each make the whole output; give one of them";
  else if (cl.action == update_action::help || cl.action == update_action::version ||
           cl.action == update_action::manifest)
    why = "--json reports on adapters: it goes with --list, the status report, --write and --restore-bootrom";
  else if ((cl.action == update_action::write || cl.action == update_action::restore_bootrom) &&
           !json_answer_bits(cl))
    why = "--json asks nothing, so a write or restore needs --silent (the interface goes down for the write) "
          "or --yes (it stays up)";
  if (!why) return false;
  std::fprintf(stderr, "%s: %s\n", argv0, why);
  print_usage_hint(argv0);
  return true;
}

const char *action_name(update_action action) {
  switch (action) {
    case update_action::list: return "list";
    case update_action::write: return "write";
    case update_action::restore_bootrom: return "restore_bootrom";
    default: return "status";
  }
}

// The run after its command line was accepted: start-up, the port loop and
// the closing message. Every failure is noted in the results, when kept.
int run(run_context *this_run, command_line &cl, update_results *results) {
  if (zqu_device_init(this_run) != 0) {
    note_fatal(results, errno);
    print_fatal_error(errno);
    return fatal_end(cl, 1);
  }
  if (prepare_default_images() != 0) {
    note_fatal(results, errno);
    print_fatal_error(errno);
    return fatal_end(cl, 1);
  }
  if (int rc = select_ports(this_run, cl.adapter_given ? cl.if_name : nullptr, &cl.ports, results))
    return fatal_end(cl, rc);
  if (cl.ports.select == selection::all_ports) cl.update_options |= OPTION_ALL;

  switch (cl.action) {
    case update_action::help:
      usage();
      return 0;
    case update_action::version:
      show_versions(this_run);
      return 0;
    case update_action::manifest:
      show_manifest();
      return 0;
    default:
      break;
  }

  owned<zqupdate_image_t, free_firmware> user_image;
  if (cl.action != update_action::list) {
    if (cl.image_path) {
      std::string failure;
      user_image.reset(load_firmware(cl.image_path, cl.update_options & OPTION_IPXE, &failure));
      if (!user_image) {
        if (results) results->fail(errno, failure);
        return fatal_end(cl, 1);
      }
    } else if (cl.firmware_types == 0) {
      cl.firmware_types = OPTION_ALL_FIRMWARE_TYPES;
    }
  }

  if (nv_init(this_run) != 0) {  // its message says why
    note_fatal(results, errno);
    return fatal_end(cl, 1);
  }
  zqu_device *enumerated = nullptr;
  int count = zqu_device_enum(this_run, &enumerated);
  heap_ptr<zqu_device> devs(enumerated);
  if (count < 0) {
    note_fatal(results, errno);
    print_fatal_error(errno);
    return fatal_end(cl, 1);
  }
  bool ulvo = cl.update_options & OPTION_ULVO;
  if (ulvo) ulvo_report_begin();
  loop_outcome out = port_loop(cl, devs.get(), count, user_image.get(), results);
  devs.reset();
  user_image.reset();
  if (out.fatal) return fatal_end(cl, 1);
  if (ulvo) ulvo_report_end();
  return closing_message(cl, out, results);
}

}  // namespace

int zqupdate_main(int argc, char **argv) {
  run_context this_run(run_facts::kept);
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
  // Before any output of ours: an update that did not finish is the first
  // thing the operator must hear of.
  report_unfinished_updates();
  std::optional<json_stdout_scope> reserved;
  if (cl.json) reserved.emplace();
  if (!(cl.update_options & OPTION_SILENT)) print_banner();
  if (invalid_combination(argc, cl)) {
    std::fprintf(stderr, zq_text("%s: invalid arguments\n"), argv[0]);
    print_usage_hint(argv[0]);
    return 2;
  }
  if (json_conflict(cl, argv[0])) return 2;
  if (!cl.json) return run(&this_run, cl, nullptr);

  update_results results(action_name(cl.action));
  int status = run(&this_run, cl, &results);
  if (!reserved->write(results.document()) && status == 0) status = 1;
  return status;
}
