// The outer elements of the Ulvo XML execution report.
#pragma once

void ulvo_report_begin();
void ulvo_device_begin(const char *display_name);
void ulvo_device_end();
void ulvo_report_end();

// The Application element of one adapter in the execution report.
void ulvo_application_begin(const char *bundle_version);
void ulvo_package(const char *version);
void ulvo_application_success();
void ulvo_application_nothing_matched();
void ulvo_application_failure(int id, const char *text);
