/*
 * Builds a JSON document in memory, one value at a time. filled_ holds one entry per open object
 * or array, and after_key_ marks that a member name is waiting for its value. Together they
 * decide, before each value, whether a comma, a line break and indentation come first. For
 * example, begin_object, key("a"), number(1), end_object gives "{\n  \"a\": 1\n}\n".
 */
#include "report/json_writer.h"

#include <cassert>
#include <cstdio>

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short).
size_t utf8_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  // The second byte's allowed range is narrowed for four lead bytes: E0 and F0 to reject overlong
  // forms, ED to reject surrogates, and F4 to reject values beyond U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return 1;
  // C0 and C1 leads are rejected because they could only start overlong two-byte forms, and F5 and
  // above because they would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return len;
}

}  // namespace

std::string json_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
      continue;
    }
    size_t len = utf8_sequence(value, i);
    // Only the bad byte is skipped, so a surrogate "\xED\xA0\x80" becomes three U+FFFD, one for
    // each byte.
    if (len == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    out.append(value.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

void json_writer::line_break() {
  out_ += '\n';
  // Indents two spaces for each level still open.
  out_.append(2 * filled_.size(), ' ');
}

void json_writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value with no container open is the top-level value and needs no separator.
  if (filled_.empty()) return;  // the document's one value
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  line_break();
}

void json_writer::open_bracket(char bracket) {
  before_value();
  out_ += bracket;
  filled_.push_back(false);
}

void json_writer::close(char bracket) {
  assert(!filled_.empty() && !after_key_);
  bool filled = filled_.back();
  filled_.pop_back();
  // A container that holds values closes on its own line at the outer indent; an empty one closes
  // right after its opening bracket, as "{}".
  if (filled) line_break();
  out_ += bracket;
  // Closing the outermost container ends the document with a line break.
  if (filled_.empty()) out_ += '\n';
}

void json_writer::begin_object() { open_bracket('{'); }
void json_writer::end_object() { close('}'); }
void json_writer::begin_array() { open_bracket('['); }
void json_writer::end_array() { close(']'); }

json_writer &json_writer::key(std::string_view name) {
  assert(!after_key_);
  before_value();
  out_ += json_quote(name);
  out_ += ": ";
  after_key_ = true;
  return *this;
}

void json_writer::string(std::string_view value) {
  before_value();
  out_ += json_quote(value);
}

void json_writer::string_or_null(const char *value) {
  if (value)
    string(value);
  else
    null();
}

void json_writer::number(int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void json_writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void json_writer::null() {
  before_value();
  out_ += "null";
}
