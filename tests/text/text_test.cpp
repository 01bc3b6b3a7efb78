#include <gtest/gtest.h>

#include <string>

#include "text/paste_safe.h"
#include "text/script_string.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace qv::text {
namespace {

TEST(Utf8, ValidityFollowsTheWellFormedTable) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x80\xA6", true},       // …
      {"\xF0\x9F\x98\x80", true},   // 😀
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xFF", false},              // never a UTF-8 byte
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"a\x80"
       "b",
       false},  // stray continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string bytes, expected;
  } cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xFF", r},
      {"a\xFF\xFE"
       "b",
       "a" + r + r + "b"},
      {"\xE2\x82", r},  // a truncated sequence is one replacement
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xF0\x9F\x98", r},
      {"\xED\xA0\x80", r + r + r},  // surrogate: the lead byte fails its second byte
      {"\xC0\xAF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.bytes), c.expected) << c.bytes;
}

TEST(Utf8, Utf16RoundTripReplacesUnpairedSurrogates) {
  EXPECT_EQ(utf8_to_utf16_lossy("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00e9\U0001F600");
  EXPECT_EQ(utf16_to_utf8_lossy(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(utf16_to_utf8_lossy(lone), "x\xEF\xBF\xBDy");
}

TEST(Utf8, CharacterBoundaryNeverSplitsASequence) {
  const struct {
    std::string bytes;
    std::size_t at;
    std::size_t boundary;
  } cases[] = {
      {"", 0, 0},
      {"abc", 0, 0},
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 9, 3},            // past the end: the end
      {"a\xC3\xA9", 1, 1},      // before é
      {"a\xC3\xA9", 2, 1},      // inside é
      {"a\xC3\xA9", 3, 3},      // after it: whole
      {"\xE2\x80\xA6x", 1, 0},  // inside …, at each of its continuation bytes
      {"\xE2\x80\xA6x", 2, 0},
      {"\xE2\x80\xA6x", 3, 3},
      {"\xF0\x9F\x98\x80", 3, 0},  // inside 😀, its lead three bytes back
      {"\xF0\x9F\x98\x80", 4, 4},
      // At the end, an unfinished sequence is where the rest may follow.
      {"a\xE2\x82", 3, 1},
      {"a\xF0\x9F\x98", 4, 1},
      {"a\xC3", 2, 1},
      // Bytes that start no sequence are characters of their own.
      {"\x80\x80\x80\x80", 3, 3},  // no lead within three bytes
      {"\x80\x80\x80\x80", 4, 4},
      {"a\xE2 b", 2, 2},       // a lead cut short by an ASCII byte
      {"\xC3\x80\x80", 2, 2},  // one continuation byte too many
      {"\xC3\x80\x80", 3, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(character_boundary(c.bytes, c.at), c.boundary)
        << testing::PrintToString(c.bytes) << " at " << c.at;
}

TEST(WhiteSpace, TrimsTheUnicodeSetFromBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"\t\n\v\f\r x \t", "x"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},  // U+0085, U+00A0 … U+3000
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not White_Space
      {"a b", "a b"},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", ""},
      {"\xE1\x9A\x80path\xE2\x80\x8A", "path"},  // U+1680 and U+200A
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(PasteSafe, ControlsAndBidiControlsBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string bytes, pasted;
  } cases[] = {
      {"plain text as it is", "Loomery could not start", "Loomery could not start"},
      {"tab and line feed kept", "a\tb\nc\n", "a\tb\nc\n"},
      {"a NUL does not end the text", std::string("cut\0here", 8), "cut" + r + "here"},
      {"ESC [201~ cannot end a bracketed paste", "x\x1b[201~rm -rf ~\n",
       "x" + r + "[201~rm -rf ~\n"},
      {"BEL, BS and VT", "\x07\x08\x0b", r + r + r},
      {"a carriage return is a control", "10%\r90%", "10%" + r + "90%"},
      {"DEL rubs nothing out", "ab\x7f", "ab" + r},
      {"C1 controls (CSI)",
       "\xC2\x9B"
       "31m \xC2\x80 \xC2\x9F",
       r + "31m " + r + " " + r},
      {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0"},
      {"the overrides",
       "\xE2\x80\xAE"
       "evil\xE2\x80\xAC \xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD",
       r + "evil" + r + " " + r + r + r},
      {"the isolates",
       "\xE2\x81\xA6"
       "a\xE2\x81\xA7"
       "b\xE2\x81\xA8"
       "c\xE2\x81\xA9",
       r + "a" + r + "b" + r + "c" + r},
      {"around them untouched: U+2029, U+202F, U+2065, U+206A",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"the marks stay (LRM, RLM, ALM)", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"},
      {"other text untouched",
       "\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"invalid UTF-8 as to_utf8_lossy",
       "a\xFF\xE2\x82"
       "b\xED\xA0\x80",
       "a" + r + r + "b" + r + r + r},
      {"an invalid sequence next to a control", "\xFF\x1b", r + r},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(paste_safe(c.bytes), c.pasted) << c.what;
}

// Whatever the text, the literal is one string in a script and in an HTML script element, and
// reads back as the text (invalid UTF-8 as U+FFFD).
TEST(ScriptString, EndsNeitherTheLiteralNorTheScriptElement) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\"); alert(1); (\"", R"("\"); alert(1); (\"")"},
      {"back\\slash \\n", R"("back\\slash \\n")"},
      {"</script><!-- & >", R"("\u003c/script\u003e\u003c!-- \u0026 \u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"\t\n\r\x01\x7f", R"("\t\n\r\u0001\u007f")"},
      {"é ✓ 😀", R"("\u00e9 \u2713 \ud83d\ude00")"},
      {"bad \xff, cut \xE2\x82", R"("bad \ufffd, cut \ufffd")"},
      {"overlong \xF0\x80\x80", R"("overlong \ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(script_string(c.text), c.literal) << c.literal;
}

}  // namespace
}  // namespace qv::text
