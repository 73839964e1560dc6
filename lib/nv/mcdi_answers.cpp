/*
 * Keeps, for each port, what its controller answered about NVRAM information and partition
 * subtypes, keyed by the controller's partition type, plus one copy of the board configuration
 * payload. The store is hung on the run context and is created by the first kept answer. Lookups
 * go through `of`, and writes go through `keep_for`. Information and subtype answers are stored
 * only when mcdi_answer_is_final accepts their errno. The board configuration is stored whenever
 * the run keeps facts. Keeping again for the same port and type overwrites the earlier answer.
 */
#include "nv/mcdi_answers.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// One port's answers. board_cfg holds a whole version-1 payload and means something only once
// have_board_cfg is set.
struct port_answers {
  std::unordered_map<uint32_t, mcdi_info_answer> info;
  std::unordered_map<uint32_t, mcdi_subtype_answer> subtype;
  bool have_board_cfg = false;
  std::array<uint8_t, MCDI_V1_PAYLOAD_LEN> board_cfg{};
};

}  // namespace

struct mcdi_answer_store {
  std::unordered_map<std::string, port_answers> ports;
};

namespace {

void free_store(mcdi_answer_store *s) { delete s; }

// The answers the run keeps for the port; null when it keeps none.
port_answers *of(run_context *run, const char *port) {
  // Checking keeps_facts here as well means lookups find nothing in a run that does not keep
  // facts, even if a store exists.
  if (!run->keeps_facts() || !run->mcdi_answers) return nullptr;
  auto &ports = run->mcdi_answers->ports;
  // find rather than operator[], so a lookup never adds an empty entry for the port.
  auto it = ports.find(port);
  return it == ports.end() ? nullptr : &it->second;
}

port_answers &keep_for(run_context *run, const char *port) {
  // The store is created on the first keep and freed through free_store when the run's slot
  // releases it.
  if (!run->mcdi_answers) run->mcdi_answers = slot_owned<mcdi_answer_store>(new mcdi_answer_store, {free_store});
  // operator[] creates the port's entry the first time an answer is kept for it.
  return run->mcdi_answers->ports[port];
}

}  // namespace

// EINVAL: no such partition type; EPERM: not through this port; ENOENT: the
// command (or partition) is unknown, as the transport reports it.
bool mcdi_answer_is_final(int err) { return err == 0 || err == EINVAL || err == EPERM || err == ENOENT; }

const mcdi_info_answer *mcdi_answers_info(run_context *run, const char *port, uint32_t type) {
  port_answers *p = of(run, port);
  if (!p) return nullptr;
  auto it = p->info.find(type);
  return it == p->info.end() ? nullptr : &it->second;
}

void mcdi_answers_keep_info(run_context *run, const char *port, uint32_t type, const mcdi_info_answer &answer) {
  if (run->keeps_facts() && mcdi_answer_is_final(answer.err)) keep_for(run, port).info[type] = answer;
}

const mcdi_subtype_answer *mcdi_answers_subtype(run_context *run, const char *port, uint32_t type) {
  port_answers *p = of(run, port);
  if (!p) return nullptr;
  auto it = p->subtype.find(type);
  return it == p->subtype.end() ? nullptr : &it->second;
}

void mcdi_answers_keep_subtype(run_context *run, const char *port, uint32_t type,
                               const mcdi_subtype_answer &answer) {
  if (run->keeps_facts() && mcdi_answer_is_final(answer.err)) keep_for(run, port).subtype[type] = answer;
}

const uint8_t *mcdi_answers_board_cfg(run_context *run, const char *port) {
  port_answers *p = of(run, port);
  return p && p->have_board_cfg ? p->board_cfg.data() : nullptr;
}

void mcdi_answers_keep_board_cfg(run_context *run, const char *port, const uint8_t *payload) {
  if (!run->keeps_facts()) return;
  port_answers &p = keep_for(run, port);
  // Copies exactly MCDI_V1_PAYLOAD_LEN (252) bytes, so payload must hold a whole version-1
  // response.
  std::memcpy(p.board_cfg.data(), payload, p.board_cfg.size());
  p.have_board_cfg = true;
}
