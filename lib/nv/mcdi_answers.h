// What each port's controller answered about its partitions during a tool
// run: NVRAM information, the partition's subtype (NVRAM metadata, or the
// board configuration on older controllers). Every catalogue entry and
// every check for a partition shared by an adapter's ports asks again about
// the same few partition types; the answers cannot change until the run
// resets the adapter, so each question goes to the controller once per port
// and reset.
//
// Only answers are kept: a partition found, or one the controller says is
// not there or not reachable from this port. A failure of the request
// itself (an I/O error, say) is asked again next time, as before. Kept only
// in a run that keeps host facts.
#pragma once

#include <cstdint>

#include "base/run_context.h"
#include "nv/mcdi_records.h"

struct mcdi_info_answer {
  int err;  // 0, or the errno the request gave
  uint32_t reported, size, erase_size, write_size;
};

struct mcdi_subtype_answer {
  int err;  // 0, or the errno the request gave
  uint32_t subtype;
};

// Whether a failed request's errno is the controller's answer about the
// partition rather than a failure of the request.
bool mcdi_answer_is_final(int err);

const mcdi_info_answer *mcdi_answers_info(run_context *run, const char *port, uint32_t type);
void mcdi_answers_keep_info(run_context *run, const char *port, uint32_t type, const mcdi_info_answer &answer);
const mcdi_subtype_answer *mcdi_answers_subtype(run_context *run, const char *port, uint32_t type);
void mcdi_answers_keep_subtype(run_context *run, const char *port, uint32_t type, const mcdi_subtype_answer &answer);
// The board configuration response (the whole version-1 payload).
const uint8_t *mcdi_answers_board_cfg(run_context *run, const char *port);
void mcdi_answers_keep_board_cfg(run_context *run, const char *port, const uint8_t *payload);
