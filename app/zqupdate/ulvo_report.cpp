#include "ulvo_report.h"

#include <cstdio>

void ulvo_report_begin() {
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stdout);
  std::fputs("<SVMExecution lang=\"en\">\n", stdout);
}

void ulvo_device_begin(const char *display_name) { std::printf("\t<Device display=\"%s\">\n", display_name); }

void ulvo_device_end() { std::fputs("\t</Device>\n", stdout); }

void ulvo_report_end() {
  std::fputs("\t<RebootRequired>0</RebootRequired>\n", stdout);
  std::fputs("</SVMExecution>\n", stdout);
}

void ulvo_application_begin(const char *bundle_version) {
  std::printf("\t\t<Application componentType=\"FRMW\" version=\"%s\" display=\"Application Firmware\">\n",
              bundle_version);
}

void ulvo_package(const char *version) { std::printf("\t\t\t<Package version=\"%s\"/>\n", version); }

namespace {

void close_application() {
  std::fputs("\t\t\t</SPStatus>\n", stdout);
  std::fputs("\t\t</Application>\n", stdout);
}

}  // namespace

void ulvo_application_success() {
  std::fputs("\t\t\t<SPStatus result=\"true\">\n", stdout);
  std::fputs("\t\t\t\t<Message id=\"0\"> Update success.</Message>\n", stdout);
  close_application();
}

void ulvo_application_nothing_matched() {
  std::fputs("\t\t\t<SPStatus result=\"false\">\n", stdout);
  std::fputs("\t\t\t\t<Message id=\"10\"> Update failure: Could not write new image. A newer zqc driver may be "
             "required.</Message>\n",
             stdout);
  close_application();
}

void ulvo_application_failure(int id, const char *text) {
  std::fputs("\t\t\t<SPStatus result=\"false\">\n", stdout);
  std::printf("\t\t\t\t<Message id=\"%d\"> Update failure. %s</Message>\n", id, text);
  close_application();
}
