/*
 * Writes the Ulvo execution report as XML on standard output, one element at a time, while a
 * file-wide state tracks whether the report, a Device and an Application element are open. Callers
 * nest the calls: report begin, device begin, application begin, any packages, then one of the
 * three application endings, then device end and report end. The fatal end reads that state and
 * closes only what is open, so an early exit still yields a complete document. Outside text is
 * passed through xml_escape before it goes into an attribute or a message.
 */
#include "ulvo_report.h"

#include <cstdio>

#include "report/xml_text.h"

namespace {

struct report_state {
  bool begun = false;
  bool device_open = false;
  bool application_open = false;
};

report_state state;

void close_application() {
  std::fputs("\t\t\t</SPStatus>\n", stdout);
  std::fputs("\t\t</Application>\n", stdout);
  // Each of the three application endings passes through here, so the fatal end never closes an
  // Application element a second time.
  state.application_open = false;
}

}  // namespace

void ulvo_report_begin() {
  // Resetting the whole state means a report begun again in the same process starts with nothing
  // open.
  state = {};
  state.begun = true;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
  std::fputs("<SVMExecution lang=\"en\">\n", stdout);
}

void ulvo_device_begin(const char *display_name) {
  std::printf("\t<Device display=\"%s\">\n", xml_escape(display_name).c_str());
  state.device_open = true;
}

void ulvo_device_end() {
  std::fputs("\t</Device>\n", stdout);
  state.device_open = false;
}

void ulvo_report_end() {
  std::fputs("\t<RebootRequired>0</RebootRequired>\n", stdout);
  std::fputs("</SVMExecution>\n", stdout);
  // Once begun is cleared, a fatal end after this point writes a fresh empty report instead of
  // closing this one again.
  state.begun = false;
}

void ulvo_report_fatal_end() {
  if (!state.begun) ulvo_report_begin();
  if (state.device_open) {
    // An Application element names the bundle version installed; one begun
    // here would report a version that was never read.
    if (state.application_open) ulvo_application_failure(ULVO_MSG_FAILURE, "");
    ulvo_device_end();
  }
  ulvo_report_end();
}

void ulvo_application_begin(const char *bundle_version) {
  std::printf("\t\t<Application componentType=\"FRMW\" version=\"%s\" display=\"Application Firmware\">\n",
              xml_escape(bundle_version).c_str());
  state.application_open = true;
}

void ulvo_package(const char *version) {
  std::printf("\t\t\t<Package version=\"%s\"/>\n", xml_escape(version).c_str());
}

void ulvo_application_success() {
  std::fputs("\t\t\t<SPStatus result=\"true\">\n", stdout);
  std::printf("\t\t\t\t<Message id=\"%d\"> Update success.</Message>\n", ULVO_MSG_SUCCESS);
  close_application();
}

void ulvo_application_nothing_matched() {
  std::fputs("\t\t\t<SPStatus result=\"false\">\n", stdout);
  std::printf("\t\t\t\t<Message id=\"%d\"> Update failure: Could not write new image. A newer zqc driver may be "
              "required.</Message>\n",
              ULVO_MSG_NOTHING_MATCHED);
  close_application();
}

void ulvo_application_failure(ulvo_message_id id, const char *text) {
  std::fputs("\t\t\t<SPStatus result=\"false\">\n", stdout);
  std::printf("\t\t\t\t<Message id=\"%d\"> Update failure. %s</Message>\n", id, xml_escape(text).c_str());
  close_application();
}
