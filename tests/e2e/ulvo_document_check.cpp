/*
 * Checks, after each program run in the end-to-end tests, that a Ulvo-mode run of zqupdate or
 * zqinventory left a readable XML document. check_ulvo_run works out which tool ran and with what
 * arguments, looking past zqsim's own options when the run went through zqsim. It then scans those
 * arguments for Ulvo mode and an output file. It takes the document from that file or from
 * standard output and hands it to ulvo_document_problem, which parses it with libxml2 and checks
 * its root element and character data. Problems become gtest failures in whichever test made the
 * run.
 */
#include "e2e/ulvo_document_check.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "e2e/run_zqsim.h"

namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Walks the tree depth first and returns the first non-blank text found outside Message and
// RebootRequired; whitespace between elements is indentation and passes. For
// <Device>\n\t<A/>oops</Device> the result is "stray text in <Device>: oops".
std::string stray_text(xmlNode *node) {
  for (xmlNode *child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      const char *name = reinterpret_cast<const char *>(node->name);
      const char *text = reinterpret_cast<const char *>(child->content);
      bool holds_text = std::strcmp(name, "Message") == 0 || std::strcmp(name, "RebootRequired") == 0;
      if (!holds_text && text && !blank(text)) return "stray text in <" + std::string(name) + ">: " + text;
    } else if (child->type == XML_ELEMENT_NODE) {
      std::string problem = stray_text(child);
      if (!problem.empty()) return problem;
    }
  }
  return "";
}

struct tool_run {
  std::string tool;  // empty: not a run of either tool
  std::vector<std::string> args;
};

// Which tool the command line runs, and with which arguments.
tool_run tool_of(const std::string &path, const std::vector<std::string> &args) {
  if (path == ZQUPDATE_PATH) return {"zqupdate", args};
  if (path == ZQINVENTORY_PATH) return {"zqinventory", args};
  if (path != ZQSIM_PATH) return {};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    // These zqsim options take the next word as their value, so that word is skipped. The first
    // other non-option word names the tool: --host h zqupdate --ulvo gives zqupdate with {--ulvo}.
    if (a == "--host" || a == "--template" || a == "--events") {
      ++i;
      continue;
    }
    if (a.rfind("--", 0) == 0) continue;
    if (a == "zqupdate" || a == "zqinventory") return {a, {args.begin() + static_cast<long>(i) + 1, args.end()}};
    return {};
  }
  return {};
}

struct ulvo_options {
  bool ulvo = false;
  bool text_action = false;  // help, version or manifest
  bool has_output_file = false;
  std::string output_file;
};

ulvo_options options_of(const std::vector<std::string> &args) {
  ulvo_options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--") break;
    // Accepts abbreviations of at least four characters, so --ul, --ulv and --ulvo all set Ulvo
    // mode.
    if (a.size() >= 4 && std::string_view("--ulvo").starts_with(a)) o.ulvo = true;
    for (const char *text : {"-h", "--help", "-V", "--version", "-M", "--manifest"})
      if (a == text) o.text_action = true;
    if (a.rfind("--output-file=", 0) == 0) {
      o.has_output_file = true;
      o.output_file = a.substr(std::strlen("--output-file="));
    }
    bool takes_value = a == "-i" || a == "--adapter" || a == "--image" || a == "--ipxe-image";
    if (a == "--output-file" && i + 1 < args.size()) {
      o.has_output_file = true;
      o.output_file = args[i + 1];
    }
    // Skips an option's separate value, so that a value in -i --ulvo is not read as an option.
    if (takes_value || a == "--output-file") ++i;
  }
  return o;
}

}  // namespace

std::string ulvo_document_problem(const std::string &text, const std::string &root_name) {
  if (text.empty()) return "no document at all";
  // Cleared so that an error left by an earlier parse is not reported for this one.
  xmlResetLastError();
  xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "output.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    const xmlError *e = xmlGetLastError();
    std::string why = e && e->message ? e->message : "unreadable";
    if (e) why = "line " + std::to_string(e->line) + ": " + why;
    return why;
  }
  std::string problem;
  xmlNode *root = xmlDocGetRootElement(doc);
  if (!root)
    problem = "no root element";
  else if (root_name != reinterpret_cast<const char *>(root->name))
    problem = "root element <" + std::string(reinterpret_cast<const char *>(root->name)) + ">, not <" + root_name + ">";
  else
    problem = stray_text(root);
  xmlFreeDoc(doc);
  return problem;
}

void check_ulvo_run(const std::string &path, const std::vector<std::string> &args, const std::string &cwd,
                    const run_result &r) {
  tool_run run = tool_of(path, args);
  if (run.tool.empty()) return;
  ulvo_options o = options_of(run.args);
  if (!o.ulvo) return;
  std::string document = r.out;
  if (o.has_output_file) {
    std::string file = o.output_file;
    // The child ran in cwd, so a relative output file is found there.
    if (!file.empty() && file[0] != '/' && !cwd.empty()) file = cwd + "/" + file;
    if (!r.out.empty()) ADD_FAILURE() << run.tool << " wrote on standard output besides its output file:\n" << r.out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return;  // the run could not make it; its status tells
    std::stringstream s;
    s << in.rdbuf();
    document = s.str();
  }
  // Status 2 with no document is a refused command line, which writes nothing.
  if (r.status == 2 && document.empty()) return;
  if (o.text_action && document.rfind("<?xml", 0) != 0) return;
  std::string root = run.tool == "zqupdate" ? "SVMExecution" : "SVMInventory";
  std::string problem = ulvo_document_problem(document, root);
  std::string line = run.tool;
  for (const auto &a : run.args) line += " " + a;
  if (!problem.empty()) ADD_FAILURE() << "Ulvo output of `" << line << "` does not parse: " << problem << "\n" << document;
}
