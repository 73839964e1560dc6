#include "report/xml_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(XmlEscape, MarkupAndBytesXmlCannotCarry) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Zenthra Q520-25G Adapter", "Zenthra Q520-25G Adapter"},
      {"", ""},
      {"e<&\"'0", "e&lt;&amp;&quot;&apos;0"},
      {"<b&c>", "&lt;b&amp;c&gt;"},
      {"&amp;", "&amp;amp;"},
      {"tab\tnew\nline\r", "tab\tnew\nline\r"},
      {std::string("a\0b", 3), "a?b"},
      {"\x01\x1f\x7f", "??\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff\xfe", "??"},
      {"\xc3", "?"},                  // cut short
      {"\xc3(", "?("},                // continuation missing
      {"\xc0\xaf", "??"},             // overlong '/'
      {"\xe0\x82\x80", "???"},        // three bytes for U+0080, which takes two
      {"\xe0\x9f\xbf", "???"},        // three bytes for U+07FF
      {"\xed\xa0\x80", "???"},        // a surrogate
      {"\xef\xbf\xbe", "???"},        // U+FFFE
      {"\xf4\x90\x80\x80", "????"},   // past U+10FFFF
  };
  for (const auto &c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}
