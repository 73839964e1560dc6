/*
 * Builds the text of generated procfs files from the host model: the device-number table, the MTD
 * partition table, the VLAN config and the per-VLAN entries. proc_mtd_memo writes every model
 * field the MTD table depends on into input_record, which checks those bytes against the ones kept
 * from the previous call. The table is rebuilt only when some byte differs or no text exists yet,
 * and callers share the one immutable string through the shared pointer.
 */
#include "kernel/proc_files.h"

#include <cstdio>
#include <cstring>

#include "kernel/mtd_devices.h"

namespace sim {

std::string proc_devices(const host &h) {
  std::string out =
      "Character devices:\n  1 mem\n  4 /dev/vc/0\n  4 tty\n  5 /dev/tty\n  5 /dev/console\n 10 misc\n";
  // Each optional line appears only while its module or driver is loaded, so the table changes as
  // the model loads them.
  if (h.mtd.mtdchar_loaded) out += " 90 mtd\n";
  if (h.kind == host_kind::esx && h.driver_loaded)
    out += std::to_string(h.control_major) + " zqc_control\n";
  out += "\nBlock devices:\n  8 sd\n";
  if (h.mtd.mtdblock_loaded) out += " 31 mtdblock\n";
  return out;
}

std::string proc_mtd(const host &h) {
  // A non-empty proc_mtd_text in the model is returned verbatim instead of the generated table.
  if (!h.mtd.proc_mtd_text.empty()) return h.mtd.proc_mtd_text;
  std::string out = "dev:    size   erasesize  name\n";
  std::vector<mtd_device> devs = mtd_devices(h);
  for (size_t n = 0; n < devs.size(); n++) {
    // The n in "mtdN" is the position in mtd_devices' order, not the adapter or partition index.
    const partition &p = h.adapters[devs[n].adapter].partitions[devs[n].partition];
    char line[160];
    std::snprintf(line, sizeof line, "mtd%zu: %08x %08x \"%s\"\n", n, p.size, p.erase_size, devs[n].name.c_str());
    out += line;
  }
  return out;
}

namespace {

// Compares what is put with what was recorded, and records from the first
// difference on: one pass over the model tells whether anything changed.
class input_record {
 public:
  explicit input_record(std::string *record) : record_(record) {}
  void put(const void *bytes, size_t len) {
    // Example: record "ABCD"; put "AB" matches and at_ becomes 2; put "XY" differs, so the record
    // is cut to "AB" and becomes "ABXY", and later puts only append.
    if (same_ && at_ + len <= record_->size() && std::memcmp(record_->data() + at_, bytes, len) == 0) {
      at_ += len;
      return;
    }
    if (same_) record_->resize(at_);
    same_ = false;
    record_->append(static_cast<const char *>(bytes), len);
    at_ += len;
  }
  void put(unsigned v) { put(&v, sizeof v); }
  void put(const std::string &s) {
    // The length prefix keeps "ab"+"c" and "a"+"bc" from producing the same bytes.
    put(static_cast<unsigned>(s.size()));
    put(s.data(), s.size());
  }
  // True when everything put matched the record, which now ends here.
  bool same() {
    // Fewer bytes than last time also counts as a change, and the stale tail is cut off.
    if (at_ != record_->size()) same_ = false;
    record_->resize(at_);
    return same_;
  }

 private:
  std::string *record_;
  size_t at_ = 0;
  bool same_ = true;
};

}  // namespace

std::shared_ptr<const std::string> proc_mtd_memo::text(const host &h) {
  input_record in(&inputs_);
  in.put(static_cast<unsigned>(h.kind));
  // Bit 0 holds proc_mtd and bit 1 holds driver_loaded.
  in.put(static_cast<unsigned>(h.mtd.proc_mtd) | static_cast<unsigned>(h.driver_loaded) << 1);
  in.put(h.mtd.proc_mtd_text);
  for (const auto &a : h.adapters) {
    in.put(static_cast<unsigned>(a.ports.size()));
    for (const auto &p : a.partitions) {
      if (!p.mtd) continue;
      unsigned first = p.ports.empty() ? 0 : p.ports[0];
      unsigned fields[] = {first, p.size, p.erase_size, p.kind, p.subtype};
      in.put(fields, sizeof fields);
      in.put(first < a.ports.size() ? a.ports[first].name : std::string());
    }
    // Terminates each adapter's partitions so one adapter's fields cannot line up with the next
    // adapter's.
    in.put(~0u);
  }
  // in.same() is evaluated first so the record is always trimmed; !text_ also covers a first call.
  if (!in.same() || !text_) text_ = std::make_shared<const std::string>(proc_mtd(h));
  return text_;
}

std::string proc_vlan_config(const host &h) {
  std::string out = "VLAN Dev name    | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n";
  for (const auto &i : h.interfaces) {
    if (i.kind != iface_kind::vlan) continue;
    size_t dot = i.name.rfind('.');
    std::string vid = dot == std::string::npos ? "0" : i.name.substr(dot + 1);
    char line[96];
    std::snprintf(line, sizeof line, "%-16s| %s  | %s\n", i.name.c_str(), vid.c_str(), i.vlan_of.c_str());
    out += line;
  }
  return out;
}

std::string proc_vlan_entry(const host &, const interface &vlan) {
  size_t dot = vlan.name.rfind('.');
  std::string vid = dot == std::string::npos ? "0" : vlan.name.substr(dot + 1);
  return vlan.name + "  VID: " + vid + "\t REORDER_HDR: 1  dev->priv_flags: 1\nDevice: " + vlan.vlan_of + "\n";
}

}  // namespace sim
