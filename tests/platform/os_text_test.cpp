#include <gtest/gtest.h>

#include "platform/os/os.h"

namespace {

TEST(OsText, Utf8ToWideAndBack) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"", L""},
      {"plain ascii", L"plain ascii"},
      {"Corvella\xE6\xA8\xA1\xE7\x89\x88", L"Corvella模版"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"é€\U0001F600"},
      {"D:\\dl\\12@a.pptx_temp", L"D:\\dl\\12@a.pptx_temp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::FromUtf8(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(os::ToUtf8(c.wide), c.utf8) << c.utf8;
  }
}

TEST(OsText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring wide;
  };
  const Case cases[] = {
      {"a\xFF" "b", L"a\uFFFDb"},                 // byte that never starts a sequence
      {"a\xE6\xA8", L"a\uFFFD"},                  // truncated at the end
      {"\xE6\xA8" "b", L"\uFFFDb"},               // truncated before ASCII
      {"\xC0\xAF", L"\uFFFD\uFFFD"},              // overlong '/'
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80\x80", L"\uFFFD\uFFFD"},              // lone continuation bytes
      {std::string("nul\0in", 6), std::wstring(L"nul\0in", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(os::FromUtf8(c.bytes), c.wide);
}

TEST(OsText, UnpairedSurrogatesAndOutOfRangeBecomeReplacement) {
  std::wstring s;
  s += static_cast<wchar_t>(0xD83D);  // a pair as UTF-16 would hold it
  s += static_cast<wchar_t>(0xDE00);
  s += static_cast<wchar_t>(0xDC00);  // lone low surrogate
  s += static_cast<wchar_t>(0x110000);
  EXPECT_EQ(os::ToUtf8(s), "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
