/*
 * Escapes text for XML 1.0. The five markup characters become entity references. Every other byte
 * must begin a well-formed UTF-8 sequence whose code point XML permits, or that byte is replaced
 * by "?".
 */
#include "report/xml_text.h"

#include <cstdint>

namespace {

bool xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at the start of s whose code
// point XML allows, or 0.
size_t xml_sequence_length(std::string_view s) {
  // Decodes the code point in full, so any overlong form is rejected by the minimum and any
  // disallowed value by xml_char.
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(0);
  size_t len;
  uint32_t c, min;
  // Control bytes other than tab, line feed and carriage return fail here, so 0x01 becomes "?".
  if (lead < 0x80) {
    return xml_char(lead) ? 1 : 0;
  } else if ((lead & 0xE0) == 0xC0) {
    len = 2, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // "\xC0\xAF" decodes to 0x2F, below the two-byte minimum, so it fails. A surrogate such as
  // "\xED\xA0\x80" also fails, and each of its three bytes then becomes its own "?".
  return c >= min && xml_char(c) ? len : 0;
}

}  // namespace

std::string xml_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    size_t len = 1;
    switch (value[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        len = xml_sequence_length(value);
        if (len == 0) {
          out += '?';
          // Only the first bad byte is consumed; the rest are checked again as leads.
          len = 1;
        } else {
          out.append(value.substr(0, len));
        }
    }
    value.remove_prefix(len);
  }
  return out;
}
