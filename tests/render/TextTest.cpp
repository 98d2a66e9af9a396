// The render library's text formatters as tables of cases: jsonString()
// keeps valid UTF-8 and writes each other byte as \udcXX; terminalText()
// escapes controls, C1 and bidirectional marks, and bytes that are no UTF-8.

#include <Caldric/Render/Text.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using Caldric::Render::jsonString;
using Caldric::Render::terminalText;

struct Case {
  std::string in;
  std::string out;
};

TEST(TextJson, KeepsUtf8AndEscapesEveryOtherByte) {
  const Case cases[] = {
      {"", R"("")"},
      {"plain \"q\" \\", R"("plain \"q\" \\")"},
      {std::string("a\0b\n\x1f", 5), R"("a\u0000b\u000a\u001f")"},
      {"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\xa8", R"("\udca8")"},
      {"\xff\xfe", R"("\udcff\udcfe")"},
      {"\xc3", R"("\udcc3")"},                                // cut sequence
      {"\xc3(", R"("\udcc3(")"},                              // no continuation byte
      {"\xc0\xaf", R"("\udcc0\udcaf")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\udce2\udc82")"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.out;
}

TEST(TextTerminal, EscapesControlsBidiMarksAndBytesThatAreNoUtf8) {
  const Case cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a\nb\tc\x1b[2J\x7f", "a\\nb\\x09c\\x1b[2J\\x7f"},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\\u{0080}\\u{009b}\\u{009f}\xc2\xa0"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u{061c}\\u{200e}\\u{200f}"},
      {"\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf", "\\u{202a}\\u{202e}\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\u{2066}\\u{2069}\xe2\x81\xaa"},
      {"\xa8\xc3", "\\xa8\\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminalText(c.in), c.out) << c.out;
}

}  // namespace
