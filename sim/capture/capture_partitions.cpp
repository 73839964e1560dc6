#include "capture/capture_partitions.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utils.h"
#include "config/tlv_partition.h"
#include "model/adapter_kinds.h"
#include "nv/mcdi.h"
#include "nv/mcdi_records.h"
#include "nv/mtd.h"
#include "nv/nv.h"
#include "sys/os.h"

namespace sim {

namespace {

// Every partition kind the library can name, in its numbering.
constexpr nv_part_type known_kinds[] = {
    NV_PART_MCFW,  NV_PART_DYNAMIC_CFG, NV_PART_STATIC_CFG,  NV_PART_BOOTROM,
    NV_PART_BOOTROM_CFG, NV_PART_PHY,   NV_PART_FPGA,        NV_PART_FCFW,
    NV_PART_CPLD,  NV_PART_FPGA_BACKUP, NV_PART_MUMFW,       NV_PART_UEFI,
    NV_PART_STATUS, NV_PART_DYNAMIC_CFG_DEFAULTS, NV_PART_BOOTROM_CFG_DEFAULTS,
    NV_PART_BUNDLE, NV_PART_BUNDLE_METADATA,
};

// A partition as the probes saw it.
struct sighting {
  partition p;
  std::vector<unsigned> reach;  // ports through which the controller answered for it
  bool subtype_known = true;
  int mtd_number = -1;          // its line in "/proc/mtd"
};

sighting *find_type(std::vector<sighting> *seen, unsigned kind, uint32_t mcdi_type) {
  for (auto &s : *seen)
    if (s.p.kind == kind && s.p.mcdi_type == mcdi_type) return &s;
  return nullptr;
}

// The subtype as the library's MCDI open finds it: the NVRAM metadata on
// the C7A2 generations, the board configuration on the older ones.
bool controller_subtype(nv_context *nv, const zqu_device *dev, uint32_t type, unsigned *subtype,
                        controller_options *ctl) {
  uint32_t value = 0;
  if (is_c7a2_device(dev)) {
    if (mcdi_simple_command(nv, MCDI_CMD_NVRAM_METADATA, 1, 1, nullptr, MCDI_NVRAM_IN_TYPE, type,
                            MCDI_NVRAM_METADATA_OUT_SUBTYPE, &value) == 0) {
      *subtype = value;
      return true;
    }
    // ENOENT stands for "not carried"; the tools treat every such refusal
    // alike, so the default refusal code reproduces it.
    if (errno == ENOENT) ctl->metadata = false;
    return false;
  }
  if (mcdi_simple_command(nv, MCDI_CMD_GET_BOARD_CFG, 0, 1, nullptr, mcdi_board_cfg_subtype_offset(type), &value) <
      0)
    return false;
  *subtype = mcdi_board_cfg_subtype_is_high(type) ? value >> 16 : value & 0xFFFF;
  return true;
}

void warn(const zqu_device *dev, uint32_t type, const char *what) {
  std::fprintf(stderr, "zqsim: %s: cannot read the %s of partition type 0x%x (%s)\n", dev->netif_name, what, type,
               std::strerror(errno));
}

// Asks each port's controller for the NVRAM information of every type the
// library would use through that port: an answer means the port reaches the
// partition, EPERM that it exists but not for this port, EINVAL that there
// is none.
void probe_controller(const std::vector<const zqu_device *> &ports, std::vector<sighting> *seen,
                      controller_options *ctl) {
  for (unsigned i = 0; i < ports.size() && ports[i]->run->nv_use_mcdi_request; i++) {
    const zqu_device *dev = ports[i];
    nv_context nv{};
    nv.fd = -1;
    if (mcdi_attach(&nv, dev) < 0) continue;
    for (nv_part_type kind : known_kinds) {
      uint32_t type = mcdi_part_type(dev, kind);
      if (type == MCDI_NO_PARTITION) continue;
      nv.u.mcdi.nv_image_type = type;
      std::optional<mcdi_nv_info> info = mcdi_nv_getinfo(&nv);
      if (!info) {
        if (!dev->run->nv_use_mcdi_request) break;  // the driver carries no MCDI at all
        // Anything but "none" or "not through this port" may hide a partition.
        if (errno != EINVAL && errno != EPERM && errno != ENOENT) warn(dev, type, "NVRAM information");
        continue;
      }
      if (info->type != type) continue;
      if (sighting *s = find_type(seen, kind, type)) {
        s->reach.push_back(i);
        continue;
      }
      sighting s;
      s.p = make_partition(kind, 0, type, info->size, info->erase_size, info->write_size, false);
      s.reach = {i};
      s.subtype_known = controller_subtype(&nv, dev, type, &s.p.subtype, ctl);
      if (!s.subtype_known && errno != ENOENT) warn(dev, type, "subtype");
      seen->push_back(std::move(s));
    }
    sys::host().close(nv.fd);
  }
}

struct mtd_entry {
  int number;
  uint32_t size, erase_size;
  std::string name;
};

// The device lines of "/proc/mtd": `mtdN: size erasesize "name"`.
std::vector<mtd_entry> mtd_entries() {
  std::vector<mtd_entry> out;
  std::string text = read_host_text(MTD_PROC_FILE);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    unsigned number, size, erase_size;
    int name_at = 0;
    if (std::sscanf(line.c_str(), "mtd%u: %x %x \"%n", &number, &size, &erase_size, &name_at) != 3 || !name_at)
      continue;
    size_t close = line.rfind('"');
    if (close == std::string::npos || close < static_cast<size_t>(name_at)) continue;
    out.push_back({static_cast<int>(number), size, erase_size, line.substr(name_at, close - name_at)});
  }
  return out;
}

// Matches "/proc/mtd" names against the names the library gives each kind
// on each port; the subtype is the name's last field.
void probe_mtd(const std::vector<const zqu_device *> &ports, std::vector<sighting> *seen) {
  std::vector<mtd_entry> entries = mtd_entries();
  for (unsigned i = 0; i < ports.size(); i++) {
    const zqu_device *dev = ports[i];
    for (nv_part_type kind : known_kinds) {
      char name[MTD_PART_NAME_SIZE];
      if (!mtd_part_name(name, dev, kind, 0)) continue;
      std::string prefix = name;
      bool has_subtype = prefix.size() > 3 && prefix.compare(prefix.size() - 3, 3, ":00") == 0;
      if (has_subtype) prefix.resize(prefix.size() - 2);
      for (const auto &e : entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned subtype = 0;
        if (has_subtype) {
          const char *digits = e.name.c_str() + prefix.size();
          char *end;
          subtype = static_cast<unsigned>(std::strtoul(digits, &end, 16));
          if (end == digits || *end) continue;
        } else if (e.name != prefix) {
          continue;
        }
        uint32_t type = mcdi_part_type(dev, kind);
        if (type == MCDI_NO_PARTITION) type = 0;
        sighting *s = find_type(seen, kind, type);
        if (s && s->subtype_known && s->p.subtype != subtype) s = nullptr;
        if (!s) {
          sighting fresh;
          fresh.p = make_partition(kind, subtype, type, e.size, e.erase_size, 0, true);
          fresh.reach = {i};
          seen->push_back(std::move(fresh));
          s = &seen->back();
        }
        s->p.subtype = subtype;
        s->subtype_known = true;
        s->p.mtd = true;
        s->mtd_number = e.number;
      }
    }
  }
}

// Where the generation's own set (adapter_kinds.cpp) has this partition,
// or -1. That set's order is the order a captured adapter lists its
// partitions in, since no host tells the order it was described in.
int default_rank(const adapter &defaults, const partition &p) {
  for (size_t k = 0; k < defaults.partitions.size(); k++)
    if (defaults.partitions[k].kind == p.kind && defaults.partitions[k].mcdi_type == p.mcdi_type)
      return static_cast<int>(k);
  return -1;
}

void read_contents(const zqu_device *dev, sighting *s) {
  partition &p = s->p;
  nv_context *nv = nv_open(dev, static_cast<nv_part_type>(p.kind), p.subtype);
  std::vector<uint8_t> data;
  int err = 0;
  if (!nv) {
    err = errno;
  } else {
    data.resize(std::max<size_t>(nv_part_size(nv), 1));
    if (nv_read_all(nv, data) < 0) err = errno;
    data.resize(nv_part_size(nv));
    nv_close(nv);
  }
  if (!err && data.size() != p.size) err = EIO;
  if (err) {
    std::fprintf(stderr, "zqsim: %s %s:%02x: cannot read (%s): captured as erased flash\n", dev->netif_name,
                 partition_kind_name(p.kind), p.subtype, std::strerror(err));
    return;
  }
  p.contents = std::move(data);
}

// The record the controller of a Dorran or Dorran2 keeps in its status
// partition carries the length field it writes; the rest of the status
// options cannot be seen without an update.
void status_length(adapter *a) {
  for (const auto &p : a->partitions)
    if (p.kind == NV_PART_STATUS && p.contents.size() >= 8 && get_le32(p.contents.data()) == 0xC7A257A7u)
      a->controller.status.length = get_le32(p.contents.data() + 4);
}

}  // namespace

bool is_configuration(unsigned kind) {
  switch (kind) {
    case NV_PART_DYNAMIC_CFG:
    case NV_PART_STATIC_CFG:
    case NV_PART_BOOTROM_CFG:
    case NV_PART_STATUS:
    case NV_PART_DYNAMIC_CFG_DEFAULTS:
    case NV_PART_BOOTROM_CFG_DEFAULTS:
    case NV_PART_BUNDLE_METADATA: return true;
    default: return false;
  }
}

void capture_partitions(const std::vector<const zqu_device *> &ports, bool mtd_listed, bool flash, adapter *a) {
  std::vector<sighting> seen;
  probe_controller(ports, &seen, &a->controller);
  if (mtd_listed) probe_mtd(ports, &seen);

  adapter defaults = make_adapter(a->bus, a->device_id, a->subsys_device_id);
  defaults.ports = a->ports;
  add_partitions(&defaults);
  auto rank = [&](const sighting &s) {
    int r = default_rank(defaults, s.p);
    return r < 0 ? INT_MAX : r;
  };
  std::stable_sort(seen.begin(), seen.end(), [&](const sighting &x, const sighting &y) {
    if (rank(x) != rank(y)) return rank(x) < rank(y);
    if (x.mtd_number != y.mtd_number) return x.mtd_number < y.mtd_number;
    return x.p.mcdi_type < y.p.mcdi_type;
  });

  a->partitions.clear();
  for (auto &s : seen) {
    // Whether the driver would publish a partition as MTD shows only where
    // the host lists MTD devices; elsewhere it is the generation's habit.
    if (!mtd_listed) {
      int r = default_rank(defaults, s.p);
      s.p.mtd = r >= 0 && defaults.partitions[static_cast<size_t>(r)].mtd;
    }
    std::sort(s.reach.begin(), s.reach.end());
    s.reach.erase(std::unique(s.reach.begin(), s.reach.end()), s.reach.end());
    if (is_configuration(s.p.kind) || flash) read_contents(ports[s.reach.front()], &s);
    s.p.ports = s.reach.size() == ports.size() ? std::vector<unsigned>{} : s.reach;
    a->partitions.push_back(std::move(s.p));
  }
  status_length(a);
}

std::vector<uint8_t> static_cfg_vpd(const adapter &a, size_t port) {
  constexpr uint32_t tag_pf_static_vpd = 0x00030000u;
  for (const auto &p : a.partitions) {
    if (p.kind != NV_PART_STATIC_CFG) continue;
    if (!p.ports.empty() && std::find(p.ports.begin(), p.ports.end(), port) == p.ports.end()) continue;
    std::vector<uint8_t> c = p.contents;
    if (c.size() >= 16 && get_le32(c.data()) == TLV_TAG_PARTITION_HEADER) {
      nvram_partition_t part;
      if (tlv_init_partition_from_buffer(&part, c) != 0) return {};
      const unsigned index = (a.ports[port].device << 3) | a.ports[port].function;
      if (tlv_find(&part.tlv_cursor, tag_pf_static_vpd + index) != TLV_OK) return {};
      const uint8_t *v = tlv_value(&part.tlv_cursor);
      return std::vector<uint8_t>(v, v + tlv_length(&part.tlv_cursor));
    }
    // Brena: a header giving the image's offset and length.
    if (c.size() < 16) return {};
    uint32_t offset = get_le32(c.data() + 8), length = get_le32(c.data() + 12);
    if (offset > c.size() || length > c.size() - offset) return {};
    return std::vector<uint8_t>(c.begin() + offset, c.begin() + offset + length);
  }
  return {};
}

std::string read_host_text(const std::string &path) {
  sys::os &os = sys::host();
  std::string text;
  int fd = os.open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = os.read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  os.close(fd);
  return text;
}

}  // namespace sim
