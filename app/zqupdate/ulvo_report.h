// The outer elements of the Ulvo XML execution report.
#pragma once

void ulvo_report_begin();
void ulvo_device_begin(const char *display_name);
void ulvo_device_end();
void ulvo_report_end();
