// The Ulvo XML execution report. It remembers which of its elements are
// open, so that a run that ends early still leaves a document the
// collector can read.
#pragma once

// The outer elements.
void ulvo_report_begin();
void ulvo_device_begin(const char *display_name);
void ulvo_device_end();
void ulvo_report_end();

// A fatal end: writes the empty report when none was begun, else closes
// what is open. A Device element left open gets a failure Application
// (message id 0) unless it already holds one, so that the collector sees
// the adapter failed rather than an empty, untried entry.
void ulvo_report_fatal_end();

// The Application element of one adapter in the execution report.
void ulvo_application_begin(const char *bundle_version);
void ulvo_package(const char *version);
void ulvo_application_success();
void ulvo_application_nothing_matched();
void ulvo_application_failure(int id, const char *text);
