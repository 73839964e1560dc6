// Hosts that the Ulvo document tests need and no template offers: made from
// a template's host file, edited, with flash files edited in place.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/run_zqsim.h"

namespace ulvo_hosts {

using json = nlohmann::json;

inline json load(const std::string &host) {
  json h;
  std::ifstream(host + "/host.json") >> h;
  return h;
}

inline void save(const std::string &host, const json &h) { std::ofstream(host + "/host.json") << h.dump(1); }

// A host directory made from the template; false (with a test failure) when
// zqsim refused.
inline bool make(const std::string &host, const std::string &tmpl) {
  std::filesystem::remove_all(host);
  run_result r = run_zqsim({"--host", host, "--template", tmpl, "--show"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0;
}

// The demo's Q520 again, on bus 5 as ports if0 and if1, with a serial of
// its own and erased flash but for the versions it records.
inline json second_q520(json q520, const std::string &if0, const std::string &if1) {
  q520["bus"] = "0x05";
  std::string vpd = q520["vpd"];
  // The serial's last digit and the VPD checksum after it.
  const std::string serial_end = "31323334525601" "9f", other_end = "31323335525601" "9e";
  size_t at = vpd.find(serial_end);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) q520["vpd"] = vpd.replace(at, serial_end.size(), other_end);
  const std::string names[] = {if0, if1};
  for (int i = 0; i < 2; i++) {
    q520["ports"][i]["name"] = names[i];
    q520["ports"][i]["mac"] = "02-5A-51-00-00-5" + std::to_string(i);
  }
  for (json &part : q520["partitions"]) part.erase("file");
  q520["ports"][0]["recorded"] = {{"versions", {{"mcfw", "7.6.0.1000"}, {"bundle", "7.6.0.1000"}}}};
  return q520;
}

// Two Q520 adapters (buses 4 and 5) on ESXi, where this edition reads no
// serial for their generation: vmnic0/1 and vmnic2/3.
inline bool make_esxi_two_q520(const std::string &host) {
  if (!make(host, "demo")) return false;
  json h = load(host);
  h["kind"] = "esxi";
  h["kernel_release"] = "7.0.3";
  h.erase("mtd");
  h["interfaces"] = json::array();
  json first = h["adapters"][1];
  first["ports"][0]["name"] = "vmnic0";
  first["ports"][1]["name"] = "vmnic1";
  h["adapters"] = json::array({first, second_q520(first, "vmnic2", "vmnic3")});
  save(host, h);
  return true;
}

// The demo host with a second Q520 (eth4, eth5) that the controller reaches
// over MCDI only.
inline bool make_linux_two_q520(const std::string &host) {
  if (!make(host, "demo")) return false;
  json h = load(host);
  json second = second_q520(h["adapters"][1], "eth4", "eth5");
  for (json &part : second["partitions"]) part["mtd"] = false;
  h["adapters"].push_back(second);
  save(host, h);
  return true;
}

// The demo Q520's first port (and the VLAN on it) renamed so that every XML
// markup character is in the name, which Linux allows.
inline const std::string kMarkupName = "e<&\"'0";

inline void name_with_markup(json &h) {
  h["adapters"][1]["ports"][0]["name"] = kMarkupName;
  for (json &i : h["interfaces"])
    if (i["kind"] == "vlan") {
      i["name"] = kMarkupName + ".100";
      i["vlan_of"] = kMarkupName;
    }
}

inline bool make_markup_names(const std::string &host) {
  if (!make(host, "demo")) return false;
  json h = load(host);
  name_with_markup(h);
  save(host, h);
  return true;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The flash file of the first partition of that kind on adapter `adapter`.
inline std::string flash_file(const std::string &host, int adapter, const std::string &kind) {
  json h = load(host);
  for (const json &part : h["adapters"][adapter]["partitions"])
    if (part["kind"] == kind && part.contains("file")) return host + "/" + part["file"].get<std::string>();
  ADD_FAILURE() << "no " << kind << " flash file on adapter " << adapter;
  return "";
}

// A fault row of a host file: the call OP on TARGET fails with ERR on its
// NTH time, TIMES times in a row (0: from then on).
inline json fault(const std::string &op, const std::string &target, const std::string &err, int nth = 1, int times = 0) {
  return {{"op", op}, {"target", target}, {"errno", err}, {"nth", nth}, {"times", times}};
}

}  // namespace ulvo_hosts
