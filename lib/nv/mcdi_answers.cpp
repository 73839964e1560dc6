#include "nv/mcdi_answers.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "nv/run_cache.h"

namespace {

struct port_answers {
  std::unordered_map<uint32_t, mcdi_info_answer> info;
  std::unordered_map<uint32_t, mcdi_subtype_answer> subtype;
  bool have_board_cfg = false;
  std::array<uint8_t, MCDI_V1_PAYLOAD_LEN> board_cfg{};
};

std::unordered_map<std::string, port_answers> &kept() {
  static std::unordered_map<std::string, port_answers> answers;
  return answers;
}

port_answers *of(const char *port) {
  auto it = kept().find(port);
  return it == kept().end() ? nullptr : &it->second;
}

}  // namespace

// EINVAL: no such partition type; EPERM: not through this port; ENOENT: the
// command (or partition) is unknown, as the transport reports it.
bool mcdi_answer_is_final(int err) { return err == 0 || err == EINVAL || err == EPERM || err == ENOENT; }

const mcdi_info_answer *mcdi_answers_info(const char *port, uint32_t type) {
  port_answers *p = run_cache_active() ? of(port) : nullptr;
  if (!p) return nullptr;
  auto it = p->info.find(type);
  return it == p->info.end() ? nullptr : &it->second;
}

void mcdi_answers_keep_info(const char *port, uint32_t type, const mcdi_info_answer &answer) {
  if (run_cache_active() && mcdi_answer_is_final(answer.err)) kept()[port].info[type] = answer;
}

const mcdi_subtype_answer *mcdi_answers_subtype(const char *port, uint32_t type) {
  port_answers *p = run_cache_active() ? of(port) : nullptr;
  if (!p) return nullptr;
  auto it = p->subtype.find(type);
  return it == p->subtype.end() ? nullptr : &it->second;
}

void mcdi_answers_keep_subtype(const char *port, uint32_t type, const mcdi_subtype_answer &answer) {
  if (run_cache_active() && mcdi_answer_is_final(answer.err)) kept()[port].subtype[type] = answer;
}

const uint8_t *mcdi_answers_board_cfg(const char *port) {
  port_answers *p = run_cache_active() ? of(port) : nullptr;
  return p && p->have_board_cfg ? p->board_cfg.data() : nullptr;
}

void mcdi_answers_keep_board_cfg(const char *port, const uint8_t *payload) {
  if (!run_cache_active()) return;
  port_answers &p = kept()[port];
  std::memcpy(p.board_cfg.data(), payload, p.board_cfg.size());
  p.have_board_cfg = true;
}

void mcdi_answers_forget() { kept().clear(); }
