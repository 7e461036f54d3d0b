// The VCF reader over files that bcftools writes and indexes: every way of
// reaching a row (in order, through the index, by reopening) gives the
// record that reading from the start gives, the record count is the same
// from the index and from a pass, and a selection keeps the chosen samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vcfio/vcf_error.h"
#include "vcfio/vcf_reader.h"

namespace {

const int kSamples = 4;
const int kRecords = 40;  // 25 on contig 1, 15 on contig 2

// Sample k's DS at record r, as written (three decimals).
double dosageAt(int r, int k) { return ((r * 7 + k * 3) % 21) / 10.0; }

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command << " failed: is bcftools installed?";
}

class VcfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    text = dir.file("a.vcf");
    std::ofstream out(text);
    out << "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
           "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Dosage\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\ts1\ts2\ts3\n";
    for (int r = 0; r < kRecords; ++r) {
      out << (r < 25 ? "1" : "2") << '\t' << (r + 1) * 100 << "\tv" << r << "\tA\tG\t.\t.\t.\tDS";
      char value[16];
      for (int k = 0; k < kSamples; ++k) {
        std::snprintf(value, sizeof value, "%.3f", dosageAt(r, k));
        out << '\t' << value;
      }
      out << '\n';
    }
    out.close();
    gz = dir.file("a.vcf.gz");
    bcf = dir.file("a.bcf");
    run("bcftools view -Oz -o " + gz + " " + text + " && bcftools index -t " + gz);
    run("bcftools view -Ob -o " + bcf + " " + text + " && bcftools index " + bcf);
    plainBcf = dir.file("plain.bcf");
    std::filesystem::copy_file(bcf, plainBcf);
  }

  // Opens `path` for every sample (or the selection) with DS.
  void open(vcfio::Reader& reader, const std::string& path, const std::vector<int32_t>& rows = {}) {
    reader.open(path, 1);
    ASSERT_EQ(reader.sampleIds().size(), static_cast<size_t>(kSamples));
    reader.selectSamples(rows);
    reader.chooseField(vcfio::Field::automatic, false);
  }

  // Reads row `r` after a seek and checks it against the written values.
  void expectRow(vcfio::Reader& reader, int r, const std::vector<int>& sampleOfRow) {
    SCOPED_TRACE(r);
    reader.seek(r);
    std::vector<double> values(sampleOfRow.size(), -1);
    vcfio::AlleleSums sums;
    ASSERT_TRUE(reader.read(values.data(), nullptr, NAN, 0, &sums));
    for (size_t i = 0; i < sampleOfRow.size(); ++i) EXPECT_NEAR(values[i], dosageAt(r, sampleOfRow[i]), 1e-6);
    std::string snp, chr, alt, ref;
    int64_t bp = 0;
    double info = 0;
    reader.describe(&snp, &chr, &bp, &alt, &ref, &info);
    EXPECT_EQ(snp, "v" + std::to_string(r));
    EXPECT_EQ(bp, (r + 1) * 100);
    EXPECT_TRUE(std::isnan(info));
  }

  TempDir dir;
  std::string text, gz, bcf, plainBcf;
};

TEST_F(VcfReaderTest, EveryWayToARowGivesItsRecord) {
  // Forward and back, within a contig and across both.
  const std::vector<int> order = {0, 1, 2, 30, 31, 5, 24, 25, 39, 0, 26, 10, 11, 38};
  struct Case {
    std::string path;
    bool indexed;
  };
  for (const Case& c : {Case{text, false}, Case{gz, true}, Case{bcf, true}, Case{plainBcf, false}}) {
    SCOPED_TRACE(c.path);
    vcfio::Reader reader;
    open(reader, c.path);
    for (int r : order) expectRow(reader, r, {0, 1, 2, 3});
    // Backward jumps (31 -> 5, 39 -> 0, 26 -> 10) reopen only without an index.
    EXPECT_EQ(reader.openings(), c.indexed ? 1 : 4);
    EXPECT_EQ(reader.recordCount(), kRecords);
    reader.seek(kRecords);
    vcfio::AlleleSums sums;
    std::vector<double> values(kSamples);
    EXPECT_FALSE(reader.read(values.data(), nullptr, NAN, 0, &sums));
  }
}

TEST_F(VcfReaderTest, ASelectionFillsItsRowsInItsOrder) {
  for (const std::string& path : {text, gz, bcf}) {
    SCOPED_TRACE(path);
    vcfio::Reader reader;
    // Rows: sample 3, then sample 1; samples 0 and 2 fill none.
    open(reader, path, {-1, 1, -1, 0});
    for (int r : {0, 17, 3, 33}) expectRow(reader, r, {3, 1});
  }
}

// Answers "stop" from its second question on.
int questions = 0;
bool stopAfterOne() { return ++questions > 1; }

TEST_F(VcfReaderTest, ALongPassAsksTheInterruptCheckAndStops) {
  // 10,000 records: the pass asks twice, and stops at the second.
  const std::string big = dir.file("big.vcf");
  {
    std::ofstream out(big);
    out << "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
           "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Dosage\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts0\n";
    for (int r = 0; r < 10000; ++r) out << "1\t" << r + 1 << "\t.\tA\tG\t.\t.\t.\tDS\t1\n";
  }
  for (const bool counting : {true, false}) {
    SCOPED_TRACE(counting);
    vcfio::Reader reader;
    reader.setInterruptCheck(stopAfterOne);
    reader.open(big, 1);
    reader.selectSamples({});
    reader.chooseField(vcfio::Field::automatic, false);
    questions = 0;
    try {
      if (counting) {
        (void)reader.recordCount();
      } else {
        reader.seek(9999);
      }
      FAIL() << "not interrupted";
    } catch (const vcfio::Error& e) {
      EXPECT_EQ(e.kind, vcfio::Error::Kind::interrupted);
      EXPECT_STREQ(e.reason(), "interrupted");
    }
    EXPECT_EQ(questions, 2);
  }
  // Without a check the pass runs to the end.
  vcfio::Reader reader;
  reader.open(big, 1);
  EXPECT_EQ(reader.recordCount(), 10000);
}

TEST_F(VcfReaderTest, AnIndexOlderThanItsFileIsRefused) {
  std::filesystem::last_write_time(bcf + ".csi", std::filesystem::last_write_time(bcf) - std::chrono::hours(1));
  vcfio::Reader reader;
  try {
    reader.open(bcf, 1);
    FAIL() << "opened";
  } catch (const vcfio::Error& e) {
    EXPECT_EQ(e.file, bcf + ".csi");
    EXPECT_NE(std::string(e.reason()).find("the index is older than " + bcf), std::string::npos) << e.reason();
  }
  EXPECT_FALSE(reader.isOpen());
}

}  // namespace
