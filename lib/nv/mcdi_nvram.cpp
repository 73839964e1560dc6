// NVRAM transfers over MCDI: chunked reads and writes, and the whole rewrite
// (update start, erase, write, update finish).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "base/scoped_errno.h"
#include "base/utils.h"
#include "nv/flash_plan.h"
#include "nv/mcdi.h"

namespace {

unsigned char *payload_v1(nv_context *nv) { return reinterpret_cast<unsigned char *>(nv->u.mcdi.req); }
unsigned char *payload_v2(nv_context *nv) {
  // The version-2 payload is found through the record's offsetof, and its header fields are
  // written with explicit little-endian stores.
  return reinterpret_cast<unsigned char *>(nv->u.mcdi.req2) + offsetof(zqx_mcdi_request2, payload);
}

// Callers keep len at most MCDI_READ_CHUNK (252), so the answer fits the version-1 payload.
// answered is the response length the command reports.
int read_chunk(nv_context *nv, unsigned char *to, uint32_t offset, uint32_t len) {
  uint32_t type = nv->u.mcdi.nv_image_type;
  uint32_t answered = 0;
  if (mcdi_simple_command(nv, MCDI_CMD_NVRAM_READ, 3, 0, &answered, MCDI_NVRAM_IN_TYPE, type, MCDI_NVRAM_IN_OFFSET,
                          offset, MCDI_NVRAM_IN_LENGTH, len) < 0)
    return -1;
  // Bytes the controller did not send are not flash contents.
  if (answered < MCDI_NVRAM_READ_OUT_DATA + len) {
    errno = EIO;
    return -1;
  }
  std::memcpy(to, payload_v1(nv) + MCDI_NVRAM_READ_OUT_DATA, len);
  return 0;
}

void put_write_header(unsigned char *at, uint32_t type, uint32_t offset, uint32_t len) {
  put_le32(at + MCDI_NVRAM_IN_TYPE, type);
  put_le32(at + MCDI_NVRAM_IN_OFFSET, offset);
  put_le32(at + MCDI_NVRAM_IN_LENGTH, len);
}

int write_chunk_v1(nv_context *nv, const unsigned char *from, uint32_t offset, uint32_t len) {
  zqx_mcdi_request *req = nv->u.mcdi.req;
  unsigned char *payload = payload_v1(nv);
  // Zeroing clears bytes past the header and data that a previous, longer command left in the
  // shared request.
  std::memset(payload, 0, sizeof req->payload);
  req->cmd = MCDI_CMD_NVRAM_WRITE;
  // len is at most MCDI_V1_WRITE_CHUNK (240), so len plus the 12-byte header is at most 252 and
  // fits the uint8_t length.
  req->len = static_cast<uint8_t>(len + MCDI_WRITE_HEADER);
  put_write_header(payload, nv->u.mcdi.nv_image_type, offset, len);
  std::memcpy(payload + MCDI_WRITE_HEADER, from, len);
  return mcdi_do_command_v1(nv);
}

int write_chunk_v2(nv_context *nv, const unsigned char *from, uint32_t offset, uint32_t len) {
  auto *req = reinterpret_cast<unsigned char *>(nv->u.mcdi.req2);
  unsigned char *payload = payload_v2(nv);
  std::memset(payload, 0, sizeof zqx_mcdi_request2::payload);
  put_le16(req + offsetof(zqx_mcdi_request2, cmd), MCDI_CMD_NVRAM_WRITE);
  // len is at most MCDI_V2_MAX_WRITE (1008), so the input length is at most 1020, the version-2
  // payload capacity.
  put_le16(req + offsetof(zqx_mcdi_request2, inlen), static_cast<uint16_t>(len + MCDI_WRITE_HEADER));
  put_le16(req + offsetof(zqx_mcdi_request2, outlen), 1024);
  put_le16(req + offsetof(zqx_mcdi_request2, flags), 0);
  put_le32(req + offsetof(zqx_mcdi_request2, host_errno), 0);
  put_write_header(payload, nv->u.mcdi.nv_image_type, offset, len);
  std::memcpy(payload + MCDI_WRITE_HEADER, from, len);
  return mcdi_do_command_v2(nv);
}

// Reports a growing percentage in steps of at least ten, so a long transfer
// prints a handful of lines rather than one per command.
struct progress_steps {
  progress_fn progress;
  const char *text;
  int last = 0;
  void report(int percent, bool always_at_100) {
    if (!progress) return;
    // For example, with last at 0: 7 is skipped, 12 prints, 21 is skipped and 22 prints. With
    // always_at_100 set, 100 prints even when it is less than ten above last.
    if (percent >= last + 10 || (always_at_100 && percent == 100)) {
      progress(text, percent);
      last = percent;
    }
  }
};

// Keeps the failure's errno across the update finish that must follow it.
void finish_after_failure(nv_context *nv) {
  keep_errno keep;
  mcdi_nv_update_finish(nv);
}

}  // namespace

ssize_t mcdi_read_write(nv_context *nv, std::span<uint8_t> read_into, std::span<const uint8_t> write_from,
                        off_t offset, progress_fn progress) {
  uint8_t *in = read_into.data();
  const uint8_t *out = write_from.data();
  // A read is chosen by read_into having data. The empty span that writers pass has no data
  // pointer, so it selects writing from write_from.
  size_t nbytes = in ? read_into.size() : write_from.size();
  // Any transfer is cut to the partition's size. A caller that needs every byte compares the
  // returned count with its length.
  if (nbytes > nv->part_size) nbytes = nv->part_size;
  if (nbytes == 0) return 0;
  uint32_t write_size = nv->u.mcdi.write_size;
  progress_steps steps{progress, zq_text("Writing")};
  size_t total = 0;
  while (total < nbytes) {
    size_t left = nbytes - total;
    // Controller offsets are 32-bit, so offset plus total is narrowed here.
    uint32_t at = static_cast<uint32_t>(offset + total);
    uint32_t chunk;
    int rc;
    if (in) {
      chunk = static_cast<uint32_t>(std::min<size_t>(left, MCDI_READ_CHUNK));
      rc = read_chunk(nv, in + total, at, chunk);
    } else {
      // Version 2 is used only when the controller reported a write size above 240. For example, a
      // write size of 512 gives 512-byte chunks, 4096 gives 1008, and 0 (an older controller)
      // gives version-1 chunks of 240.
      bool v2 = write_size > MCDI_V1_WRITE_CHUNK;
      chunk = static_cast<uint32_t>(
          std::min<size_t>(left, v2 ? std::min(write_size, MCDI_V2_MAX_WRITE) : MCDI_V1_WRITE_CHUNK));
      const flash_plan *plan = nv->u.mcdi.plan;
      // The plan is consulted only for a write starting at offset 0, the whole-rewrite path. A
      // chunk the plan does not need written is counted as done without sending a command.
      if (plan && offset == 0 && !plan->write(at, chunk))
        rc = 0;
      else
        rc = v2 ? write_chunk_v2(nv, out + total, at, chunk) : write_chunk_v1(nv, out + total, at, chunk);
    }
    if (rc < 0) {
      if (in)
        print_error("error %1$d (%2$s) doing nv-read MCDI ioctl on %3$d\n", errno, std::strerror(errno), nv->fd);
      else
        print_error("error %1$d (%2$s) doing nv-write MCDI ioctl on %3$d\n", errno, std::strerror(errno), nv->fd);
      return -1;
    }
    total += chunk;
    // For example, 1000 bytes in 240-byte chunks gives 24, 48, 72, 96 and 100, each at least ten
    // above the last, so each is reported.
    steps.report(static_cast<int>(total * 100 / nbytes), false);
  }
  return static_cast<ssize_t>(total);
}

ssize_t mcdi_read(nv_context *nv, std::span<uint8_t> buf, off_t offset) {
  return mcdi_read_write(nv, buf, {}, offset, nullptr);
}

int mcdi_nv_update_start(nv_context *nv) {
  return mcdi_update_command(nv, MCDI_CMD_NVRAM_UPDATE_START, 2, MCDI_NVRAM_IN_TYPE, nv->u.mcdi.nv_image_type,
                             MCDI_NVRAM_UPDATE_START_IN_ARG, MCDI_NVRAM_UPDATE_START_ARG);
}

int mcdi_nv_update_finish(nv_context *nv) {
  return mcdi_update_command(nv, MCDI_CMD_NVRAM_UPDATE_FINISH, 3, MCDI_NVRAM_IN_TYPE, nv->u.mcdi.nv_image_type,
                             MCDI_NVRAM_UPDATE_FINISH_IN_ARG1, MCDI_NVRAM_UPDATE_FINISH_ARG1,
                             MCDI_NVRAM_UPDATE_FINISH_IN_ARG2, MCDI_NVRAM_UPDATE_FINISH_ARG2);
}

namespace {

int erase_range(nv_context *nv, uint32_t offset, uint32_t length) {
  return mcdi_update_command(nv, MCDI_CMD_NVRAM_ERASE, 3, MCDI_NVRAM_IN_TYPE, nv->u.mcdi.nv_image_type,
                             MCDI_NVRAM_IN_OFFSET, offset, MCDI_NVRAM_IN_LENGTH, length);
}

}  // namespace

// Where a rewrite's erases end: the sectors the data needs, or the whole
// partition for a full erase or a controller that erases it whole.
static uint32_t mcdi_erase_end(const nv_context *nv, uint32_t length, bool full_erase) {
  uint32_t erase_size = nv->u.mcdi.erase_size;
  uint32_t part_size = static_cast<uint32_t>(nv->part_size);
  // With no erase size, the end is the whole partition.
  if (erase_size == 0) return part_size;
  uint32_t end = length + erase_size - 1;
  // The end is not rounded to a sector. The erase loop sends whole sectors from 0 while the
  // sector's offset is below it.
  return end > part_size || full_erase ? part_size : end;
}

int mcdi_nv_erase(nv_context *nv, uint32_t length, bool full_erase, progress_fn progress) {
  uint32_t erase_size = nv->u.mcdi.erase_size;
  uint32_t part_size = static_cast<uint32_t>(nv->part_size);
  const flash_plan *plan = nv->u.mcdi.plan;
  if (erase_size == 0) {
    // With no erase size, a single erase covers the whole partition, unless the plan says offset 0
    // needs none.
    if ((!plan || plan->erase(0)) && erase_range(nv, 0, part_size) < 0) return -1;
    if (progress) progress(zq_text("Erasing"), 100);
    return 0;
  }
  // Checked before any erase, so a partition that sectors cannot tile is refused with nothing
  // changed.
  if (part_size % erase_size != 0) {
    std::fprintf(stderr,
                 zq_text("Error. Attempting to erase a partition of size %d,                  which is not a "
                         "multiple of the erase size %d\n"),
                 static_cast<int>(part_size), static_cast<int>(erase_size));
    errno = EINVAL;
    return -1;
  }
  uint32_t end = mcdi_erase_end(nv, length, full_erase);
  progress_steps steps{progress, zq_text("Erasing")};
  uint32_t sector = 0;
  for (uint32_t offset = 0; offset < end; offset += erase_size) {
    // Sectors the plan says need no erase are skipped, but they still count towards progress.
    if ((!plan || plan->erase(offset)) && erase_range(nv, offset, erase_size) < 0) return -1;
    sector++;
    // The last sector may reach past the length asked for: 100 at most.
    uint64_t done = std::min<uint64_t>(static_cast<uint64_t>(erase_size) * sector, end);
    steps.report(static_cast<int>(done * 100 / end), true);
  }
  return 0;
}

namespace {

// Reads [0, len) without a word on failure: a rewrite that cannot learn what
// the partition holds erases and writes it as a whole.
bool read_quietly(nv_context *nv, std::vector<uint8_t> *out, uint32_t len) {
  // The buffer is sized to len even when a chunk fails partway, so the caller uses it only on
  // true.
  out->resize(len);
  for (uint32_t at = 0; at < len; at += MCDI_READ_CHUNK)
    if (read_chunk(nv, out->data() + at, at, std::min<uint32_t>(MCDI_READ_CHUNK, len - at)) < 0) return false;
  return true;
}

}  // namespace

int mcdi_write_all(nv_context *nv, std::span<const uint8_t> data, bool full_erase, progress_fn progress) {
  auto length = static_cast<uint32_t>(data.size());
  // Refused before anything is touched: erasing first and then failing the
  // write would leave the adapter without its installed image.
  if (length > nv->part_size) {
    errno = ENOSPC;
    return -1;
  }
  // The read and the plan cover the erase end, widened by flash_plan_end with the erase size and
  // the partition size.
  uint32_t end = flash_plan_end(mcdi_erase_end(nv, length, full_erase), nv->u.mcdi.erase_size,
                                static_cast<uint32_t>(nv->part_size));
  std::vector<uint8_t> read_now;
  const uint8_t *held = nv->on_flash;
  // When there is no held copy and the read fails, held stays null and the plan is built without
  // the partition's contents.
  if (!held && read_quietly(nv, &read_now, end)) held = read_now.data();
  // The controller finishes every update it started, whatever it was sent.
  flash_plan plan(data, end, held, true, nv->u.mcdi.erase_size);
  // Clears nv->u.mcdi.plan on every return, so no later transfer through nv sees a pointer to this
  // stack-held plan.
  struct plan_scope {
    nv_context *nv;
    ~plan_scope() { nv->u.mcdi.plan = nullptr; }
  } scope{nv};
  // Set before the erase and the write, because mcdi_nv_erase and mcdi_read_write (at offset 0)
  // both consult it.
  nv->u.mcdi.plan = &plan;
  // No update was started, so there is nothing to finish.
  if (mcdi_nv_update_start(nv) < 0) {
    print_error(zq_text("Failed to prepare for NVRAM update: %s\n"), std::strerror(errno));
    return -1;
  }
  if (mcdi_nv_erase(nv, length, full_erase, progress) < 0) {
    finish_after_failure(nv);
    print_error(zq_text("Failed to erase NVRAM sector: %s\n"), std::strerror(errno));
    return -1;
  }
  // Offset 0 makes mcdi_read_write consult the plan for each chunk.
  ssize_t written = mcdi_read_write(nv, {}, data, 0, progress);
  if (written != static_cast<ssize_t>(length)) {
    // A short but successful count leaves no errno of its own, so EIO is set for the message and
    // for the caller.
    if (written >= 0) errno = EIO;
    finish_after_failure(nv);
    print_error(zq_text("Failed to write NVRAM sector: %s\n"), std::strerror(errno));
    return -1;
  }
  // Validating is reported at 0 before the finish, because the finish command is where the
  // controller's answer on the image arrives.
  if (progress) progress(zq_text("Validating"), 0);
  // A failed finish is reported as it stands. No second finish is sent.
  if (mcdi_nv_update_finish(nv) < 0) {
    print_error(zq_text("Failed to finish NVRAM update: %s\n"), std::strerror(errno));
    return -1;
  }
  return 0;
}
