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
// what is open. An open Application element gets a failure block
// (ULVO_MSG_FAILURE); a Device element without one is closed as it is, since
// an Application would name a bundle version that was not read. The run's
// exit status tells the collector it failed.
void ulvo_report_fatal_end();

// The Message ids of the execution report. The collector reads a result by
// its id, so each number keeps its meaning.
enum ulvo_message_id : int {
  ULVO_MSG_SUCCESS = 0,
  ULVO_MSG_FAILURE = 0,  // a failure with no id of its own
  ULVO_MSG_DYNAMIC_CFG_OPEN_FAILED = 1,
  ULVO_MSG_PARTITION_OPEN_FAILED = 2,
  ULVO_MSG_SOCKET_OPEN_FAILED = 3,
  ULVO_MSG_DEVICE_FLAGS_READ_FAILED = 4,
  ULVO_MSG_DEVICE_FLAG_SET_FAILED = 5,
  ULVO_MSG_IMAGE_WRITE_FAILED = 8,
  ULVO_MSG_DRIVER_TOO_OLD = 9,  // the write was refused (EPERM)
  ULVO_MSG_NOTHING_MATCHED = 10,
};

// The Application element of one adapter in the execution report.
void ulvo_application_begin(const char *bundle_version);
void ulvo_package(const char *version);
void ulvo_application_success();
void ulvo_application_nothing_matched();
void ulvo_application_failure(ulvo_message_id id, const char *text);
