// The tools' own JSON writer: what goes in as a text comes out as a JSON
// string that says the same, and documents nest with their commas right.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/device_facts.h"

namespace {

TEST(JsonQuote, EscapesWhatJsonForbidsAndReplacesWhatIsNotUtf8) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"eth0", "\"eth0\""},
      {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // A stray continuation byte, a cut sequence, an overlong form, a
      // surrogate, a code point past U+10FFFF, bytes that never occur: each
      // bad byte becomes one U+FFFD and the text goes on.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xFE\xFF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const row &r : rows) {
    std::string quoted = json_quote(r.in);
    EXPECT_EQ(quoted, r.out);
    EXPECT_FALSE(nlohmann::json::parse(quoted, nullptr, false).is_discarded()) << quoted;
  }
}

TEST(JsonWriter, NestsValuesWithTheirSeparators) {
  json_writer w;
  w.begin_object();
  w.key("n").number(-7);
  w.key("empty").begin_array();
  w.end_array();
  w.key("list").begin_array();
  w.boolean(true);
  w.null();
  w.begin_object();
  w.key("s").string_or_null(nullptr);
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"n\": -7,\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    {\n"
            "      \"s\": null\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST(VpdIdentifierString, TakesTheIdentifierResourceWithoutPadding) {
  struct row {
    std::string vpd, name;
  } rows[] = {
      {std::string("\x82\x05\x00Q520 \x90\x03\x00SN\x00\x78", 14), "Q520"},
      {std::string("\x90\x03\x00SN\x00\x82\x02\x00XY\x78", 12), "XY"},  // found after another resource
      {std::string("\x82\x09\x00Q5", 6), ""},                             // runs past the end
      {std::string("\x78\x82\x02\x00XY", 6), ""},                         // after the end tag
      {std::string("\x82\x02\x00\x00\x00", 5), ""},                       // padding only
  };
  for (const row &r : rows)
    EXPECT_EQ(vpd_identifier_string({reinterpret_cast<const uint8_t *>(r.vpd.data()), r.vpd.size()}), r.name);
}

}  // namespace
