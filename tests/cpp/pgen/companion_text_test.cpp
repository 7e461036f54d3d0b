// The sample and variant lists beside a PGEN or .bed file, parsed from their
// bytes: line ends and byte-order marks from other editors, messages, and the
// interrupt check of a long file.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../support/cpu_levels.hpp"
#include "pgen/companion_text.h"

namespace {

const std::string kPath = "/data/cohort.x";
const std::string kBom = "\xEF\xBB\xBF";

CompanionText File(bool (*interrupted)() = nullptr) { return CompanionText{"geno", kPath, interrupted}; }

std::vector<std::string> Ids(const std::string& text, bool (*interrupted)() = nullptr) {
  return ParseSampleIds(File(interrupted), text.data(), text.size());
}
uint64_t SampleLines(const std::string& text, bool (*interrupted)() = nullptr) {
  return CountSampleLines(File(interrupted), text.data(), text.size());
}
void Parse(VariantTable& table, const std::string& text, bool (*interrupted)() = nullptr) {
  table.parse(File(interrupted), CompanionBytes::copy(text.data(), text.size()));
}

// Every variant of a table as "SNP CHR BP A1 A2".
std::vector<std::string> Rows(const VariantTable& table) {
  std::vector<std::string> rows;
  std::string field;
  for (uint64_t v = 0; v < table.size(); ++v) {
    std::string row;
    for (int f = 0; f < VariantTable::kFieldCt; ++f) {
      table.assign(v, static_cast<VariantTable::Field>(f), field);
      row += (f ? " " : "") + field;
    }
    rows.push_back(row);
  }
  return rows;
}

std::string ErrorOf(const std::string& text, bool sampleList) {
  try {
    if (sampleList) {
      (void)Ids(text);
    } else {
      VariantTable table;
      Parse(table, text);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// One text per row, as an editor other than PLINK's may save it: the same
// samples or variants must come out whatever the line ends and a leading mark.
struct EditorCase {
  const char* name;
  bool sampleList;  // .psam/.fam, else .pvar/.bim
  std::string text;
  std::vector<std::string> expected;  // IIDs, or "SNP CHR BP A1 A2" rows
};

TEST(CompanionText, TextsFromOtherEditorsReadAsTheirLines) {
  const std::vector<std::string> ids = {"id1", "id2", "id3"};
  const std::vector<std::string> bimRows = {"rs1 1 100 A C", "rs2 1 200 G T"};
  const std::vector<std::string> pvarRows = {"rs1 1 100 C A", "rs2 1 200 T G"};
  const std::string pvar = "##fileformat=PVARv1.0\n#CHROM\tPOS\tID\tREF\tALT\n1\t100\trs1\tA\tC,G\n1\t200\trs2\tG\tT\n";
  const std::vector<EditorCase> cases = {
      {"psam with a byte-order mark", true, kBom + "#FID\tIID\tSEX\nf\tid1\t1\nf\tid2\t2\nf\tid3\t1\n", ids},
      {"psam with a mark before #IID", true, kBom + "#IID\tSEX\nid1\t1\nid2\t2\nid3\t1\n", ids},
      {"fam with a byte-order mark", true, kBom + "f id1 0 0 1 -9\nf id2 0 0 2 -9\nf id3 0 0 1 -9\n", ids},
      {"fam with CR line ends", true, "f id1 0 0 1 -9\rf id2 0 0 2 -9\rf id3 0 0 1 -9\r", ids},
      {"fam with CR line ends, none after the last", true, "f id1 0 0 1 -9\rf id2 0 0 2 -9\rf id3 0 0 1 -9", ids},
      {"fam with a mark and CR line ends", true, kBom + "f id1 0 0 1 -9\rf id2 0 0 2 -9\rf id3 0 0 1 -9\r", ids},
      {"fam with CRLF line ends", true, "f id1 0 0 1 -9\r\nf id2 0 0 2 -9\r\nf id3 0 0 1 -9\r\n", ids},
      {"fam with mixed line ends and blank lines", true, "f id1 0 0 1 -9\r\n\r\rf id2 0 0 2 -9\n \t\nf id3 0 0 1 -9",
       ids},
      {"bim with a byte-order mark", false, kBom + "1\trs1\t0\t100\tA\tC\n1\trs2\t0\t200\tG\tT\n", bimRows},
      {"bim with CR line ends", false, "1\trs1\t0\t100\tA\tC\r1\trs2\t0\t200\tG\tT\r", bimRows},
      {"pvar with a byte-order mark", false, kBom + pvar, pvarRows},
      {"pvar with a mark and CRLF line ends", false,
       kBom + "##fileformat=PVARv1.0\r\n#CHROM\tPOS\tID\tREF\tALT\r\n1\t100\trs1\tA\tC,G\r\n1\t200\trs2\tG\tT\r\n",
       pvarRows},
      {"pvar with CR line ends", false,
       "##fileformat=PVARv1.0\r#CHROM\tPOS\tID\tREF\tALT\r1\t100\trs1\tA\tC,G\r1\t200\trs2\tG\tT", pvarRows},
  };
  for (const EditorCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sampleList) {
      EXPECT_EQ(Ids(c.text), c.expected);
      // A .fam has no header: every line of it is a sample.
      if (c.text.find('#') == std::string::npos) {
        EXPECT_EQ(SampleLines(c.text), c.expected.size());
      }
    } else {
      VariantTable table;
      Parse(table, c.text);
      EXPECT_EQ(Rows(table), c.expected);
    }
  }
}

// A mark is skipped only at the very start; elsewhere it is part of a field,
// and a line that is all mark is a line with one field.
TEST(CompanionText, ByteOrderMarkCountsOnlyAtTheStart) {
  EXPECT_EQ(Ids("f id1\n" + kBom + "f id2\n"), (std::vector<std::string>{"id1", "id2"}));
  EXPECT_EQ(ErrorOf(kBom + kBom + "id1\n", true), "geno: line 1 of /data/cohort.x has no IID (column 2)");
  EXPECT_EQ(Ids(kBom), std::vector<std::string>{});
}

// Messages count lines as an editor shows them: a lone CR and a CRLF each end one.
TEST(CompanionText, MessagesNameTheLineWhateverItsEnds) {
  struct Case {
    std::string text;
    bool sampleList;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"f id1\rf id2\r\r\nlonely\r", true, "geno: line 4 of /data/cohort.x has no IID (column 2)"},
      {kBom + "#FID\tSEX\rf\t1\r", true, "geno: the header of /data/cohort.x names no IID column"},
      {"1 rs1 0 100 A C\r\n1 rs2 0 200 G\r\n", false,
       "geno: line 2 of /data/cohort.x has 5 columns; the variant's columns need 6"},
      {kBom + "##x\r#notheader\r", false,
       "geno: line 2 of /data/cohort.x is neither a \"##\" line nor the \"#CHROM\" header"},
      {"#CHROM\tPOS\tID\tREF\r1\t5\trs\tA\r", false, "geno: the header of /data/cohort.x names no ALT column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ErrorOf(c.text, c.sampleList), c.message);
  }
}

// The first ALT of a .pvar ends at its comma, and only that field's comma
// counts: a comma in a later line or column changes nothing.
TEST(CompanionText, FirstAltEndsAtItsOwnComma) {
  VariantTable table;
  Parse(table, "1 rs1 0 100 A C\n1 rs2 0 200 G,T,C A,B\n1 rs3 0 300 T G\n");
  EXPECT_EQ(Rows(table), (std::vector<std::string>{"rs1 1 100 A C", "rs2 1 200 G A,B", "rs3 1 300 T G"}));
}

// The table keeps each variant line up to its last needed column and moves
// lines together past blank lines, headers and cut columns: every variant
// reads back whole wherever its line stood.
TEST(CompanionText, VariantsReadBackAcrossGapsAndCutColumns) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"pvar with INFO",
       "##x\n#CHROM POS ID REF ALT QUAL FILTER INFO\n1 10 a A C . PASS AF=0.1;R2=0.9\n"
       "\n2 20 b G T,A . . .\n\n\n3 30 c T G 50 PASS INFO=long,long,long\n",
       {"a 1 10 C A", "b 2 20 T G", "c 3 30 G T"}},
      {"pvar with columns in another order", "#CHROM\tID\tINFO\tALT\tPOS\tREF\n5\tx\tI\tG\t9\tA\n", {"x 5 9 G A"}},
      {"bim with blank and indented lines",
       "\n 1 a 0 10 A C\n\t\n1  b 0 20 G T  \n\n1 c 0 30 T G",
       {"a 1 10 A C", "b 1 20 G T", "c 1 30 T G"}},
      {"bim with extra columns", "1 a 0 10 A C x y\n1 b 0 20 G T\n", {"a 1 10 A C", "b 1 20 G T"}},
      {"empty", "", {}},
      {"only a mark", kBom, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VariantTable table;
    Parse(table, c.text);
    EXPECT_EQ(Rows(table), c.expected);
  }
}

// Texts of many 64-byte blocks, read under every processor-feature level:
// the vector compares see whole blocks, and line ends fall on every offset
// of a block, a CRLF's two bytes on both sides of a block's end included.
TEST(CompanionText, LongTextsReadAlikeAtEveryCpuLevel) {
  struct Case {
    const char* name;
    std::vector<std::string> lineEnds;  // used in turn
  };
  const std::vector<Case> cases = {
      {"LF", {"\n"}},
      {"CRLF", {"\r\n"}},
      {"CR", {"\r"}},
      {"mixed, with blank lines", {"\n", "\r\n", "\r", "\r\n \t\r\n", "\n\n"}},
  };
  cputest::ForEachCpuLevel([&](const std::string& level) {
    SCOPED_TRACE(level);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string bim, fam;
      std::vector<std::string> rows, ids;
      bool crlfAcrossBlocks = false;
      for (int i = 0; i < 300; ++i) {
        const std::string& lineEnd = c.lineEnds[static_cast<size_t>(i) % c.lineEnds.size()];
        bim += "1\trs" + std::to_string(i) + "\t0\t" + std::to_string(100 + i) + "\tA\tC" + std::string(i % 7, ' ');
        if (lineEnd[0] == '\r' && lineEnd.size() > 1 && bim.size() % 64 == 63) crlfAcrossBlocks = true;
        bim += lineEnd;
        rows.push_back("rs" + std::to_string(i) + " 1 " + std::to_string(100 + i) + " A C");
        fam += "f\tid" + std::to_string(i) + std::string(i % 5, '\t') + lineEnd;
        ids.push_back("id" + std::to_string(i));
      }
      if (c.lineEnds == std::vector<std::string>{"\r\n"}) {
        EXPECT_TRUE(crlfAcrossBlocks);  // the text holds the case it is for
      }
      VariantTable table;
      Parse(table, bim);
      EXPECT_EQ(Rows(table), rows);
      EXPECT_EQ(Ids(fam), ids);
      EXPECT_EQ(SampleLines(fam), ids.size());
      // A last line cut short is named by its number as an editor counts lines.
      uint64_t lineNo = 1;
      for (size_t k = 0; k < bim.size(); ++k)
        lineNo += bim[k] == '\r' || (bim[k] == '\n' && (k == 0 || bim[k - 1] != '\r'));
      bim += "1 rs300 0 400 A";
      EXPECT_EQ(ErrorOf(bim, false), "geno: line " + std::to_string(lineNo) +
                                         " of /data/cohort.x has 5 columns; the variant's columns need 6");
    }
  });
}

int askedCount = 0;
bool CountAsked() {
  ++askedCount;
  return false;
}
bool StopNow() { return true; }

// A long file asks the interrupt callback as it goes, and stops when told.
TEST(CompanionText, LongFilesAskTheInterruptCallback) {
  std::string bim, fam;
  for (int i = 0; i < 200000; ++i) {
    bim += "1\trs" + std::to_string(i) + "\t0\t" + std::to_string(i + 1) + "\tA\tC\n";
    fam += "f id" + std::to_string(i) + "\n";
  }
  askedCount = 0;
  VariantTable table;
  Parse(table, bim, CountAsked);
  EXPECT_EQ(table.size(), 200000u);
  EXPECT_EQ(askedCount, static_cast<int>(bim.size() >> 20));  // after each MiB
  askedCount = 0;
  EXPECT_EQ(Ids(fam, CountAsked).size(), 200000u);
  EXPECT_EQ(askedCount, static_cast<int>(fam.size() >> 20));
  ASSERT_GE(askedCount, 1);

  const char* stopped = "geno: interrupted while reading /data/cohort.x";
  try {
    Parse(table, bim, StopNow);
    ADD_FAILURE() << "not interrupted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), stopped);
  }
  try {
    (void)SampleLines(fam, StopNow);
    ADD_FAILURE() << "not interrupted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), stopped);
  }
}

}  // namespace
