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
