// The simulated host, for tests that run library code in-process:
//
//   sim::host h;
//   sim::make_template("demo", &h);          // or build/edit the records
//   h.adapters[0].vpd_opts.ready_polls = 5;   // the model is plain data
//   sim::kernel k(h);
//   sys::install(k);                          // the library now sees h
//   ... call library routines ...
//   k.events();                               // what they did, in order
//   sys::install(sys::real_os());
//
// Model: model.h (host, adapter, port, partition, interface, fault, ...).
// Templates: templates.h. Host directories: host_file.h (load_host,
// save_host). Kernel: kernel.h. --show text: describe.h. VPD images:
// vpd_image.h. Generation partition sets: adapter_kinds.h. Command line:
// zqsim_cli.h. Counting and recording seam calls: seam_recorder.h; flash
// traffic against its least: flash_traffic.h.
#pragma once

#include "cli/zqsim_cli.h"
#include "files/host_file.h"
#include "kernel/errno_names.h"
#include "kernel/event_log.h"
#include "kernel/flash_traffic.h"
#include "kernel/kernel.h"
#include "model/adapter_kinds.h"
#include "model/describe.h"
#include "model/model.h"
#include "model/templates.h"
#include "model/vpd_image.h"
#include "recording/seam_recorder.h"
