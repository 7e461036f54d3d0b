#include "frame/provider_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(ProviderMessage, SourceThenFileThenWhat) {
  struct Case {
    const char* source;
    std::string file;
    std::string what;
    std::string want;
  };
  const Case cases[] = {
      {"geno", "x.bgen", "variant v at position 3: 3 alleles", "geno: x.bgen: variant v at position 3: 3 alleles"},
      {"geno", "", "byrow=FALSE is not implemented for bgen format",
       "geno: byrow=FALSE is not implemented for bgen format"},
      {nullptr, "x.pgen", "what", "x.pgen: what"},
      {"", "", "", ""},
      // The PGEN library ends its texts in a newline; no message does.
      {"geno", "", "PgfiInitPhase1(x.pgen) Error: Failed to open x.pgen : No such file or directory.\n",
       "geno: PgfiInitPhase1(x.pgen) Error: Failed to open x.pgen : No such file or directory."},
      {"geno", "", "two\r\n\n", "geno: two"},
      // A newline inside a text stays; only the end is trimmed.
      {"geno", "", "a\n(b)\n", "geno: a\n(b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProviderMessage(c.source, c.file, c.what), c.want) << c.want;
}

TEST(MessageText, EscapesEveryByteOutsideWellFormedUtf8) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},  // 2, 3, 4 bytes
      {"id\xff", "id\\xff"},
      {"\xc3", "\\xc3"},                             // cut before its second byte
      {"\xc3(", "\\xc3("},                           // a lead byte without its continuation
      {"\x80x", "\\x80x"},                           // a lone continuation byte
      {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},           // overlong in three bytes
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // a zero byte is valid UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(MessageText(c.in), c.want) << c.want;
  // Cleaning a cleaned text changes nothing.
  EXPECT_EQ(MessageText(MessageText("id\xff\n")), "id\\xff");
}

TEST(ThrowProviderError, ThrowsTheComposedText) {
  try {
    throwProviderErrorf(LoadDataInputError, "src", "x.pgen", "samples entry %zu is %.17g", static_cast<size_t>(1),
                        5.0000000001);
    FAIL();
  } catch (const LoadDataError& e) {
    EXPECT_STREQ(e.what(), "src: x.pgen: samples entry 1 is 5.0000000001");
    EXPECT_EQ(e.kind(), LoadDataInputError);
  }
  try {
    throwFormatted(LoadDataDataError, "ploidy %u\n", 3u);
    FAIL();
  } catch (const LoadDataError& e) {
    EXPECT_STREQ(e.what(), "ploidy 3");
    EXPECT_EQ(e.kind(), LoadDataDataError);
  }
  try {
    throwFormatted(LoadDataFileError, "%s", "");
    FAIL();
  } catch (const LoadDataError& e) {
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.kind(), LoadDataFileError);
  }
}

}  // namespace
