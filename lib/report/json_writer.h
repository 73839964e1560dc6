// A small writer of JSON documents for the tools' --json output. The tools
// depend on nothing beyond libc and libstdc++, so they carry their own.
//
// Values are written in the order they are given; the writer places the
// commas, the indentation and the line breaks. Every text value passes
// through the escaping below, so a device string (a serial number, a
// product name read from the adapter) cannot break the document: control
// characters become escapes and bytes that are not UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value as a JSON string literal, quotes included.
std::string json_quote(std::string_view value);

class json_writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member name of the value that follows, inside an object.
  json_writer &key(std::string_view name);

  void string(std::string_view value);
  // A null for a text that is not known.
  void string_or_null(const char *value);
  void number(int64_t value);
  void boolean(bool value);
  void null();

  // The document so far; complete, with a final line break, once every
  // object and array is closed.
  const std::string &text() const { return out_; }

 private:
  void before_value();
  void open_bracket(char bracket);
  void close(char bracket);
  void line_break();

  std::string out_;
  // Per open object or array: whether it holds a value yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};
