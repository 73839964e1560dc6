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

#include "adapter_kinds.h"
#include "describe.h"
#include "errno_names.h"
#include "event_log.h"
#include "flash_traffic.h"
#include "host_file.h"
#include "kernel.h"
#include "model.h"
#include "seam_recorder.h"
#include "templates.h"
#include "vpd_image.h"
#include "zqsim_cli.h"
