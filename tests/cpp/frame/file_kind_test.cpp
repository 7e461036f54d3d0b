/*
 * Checks the clause OtherFileClause adds when a path does not hold the wanted genotype format. For
 * an existing file it judges by the leading bytes and names what the file looks like; for a
 * missing path without an extension it looks for files sharing that prefix. An empty result means
 * there is nothing helpful to say.
 */
#include "frame/file_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

// Binary mode writes the bytes unchanged on any platform, and the stream closes on return, so the
// file is complete before it is examined.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(OtherFileClause, SaysWhatTheFileLooksLike) {
  TempDir dir;
  // The BGEN header: offset, header length, variant and sample counts, magic.
  const std::string bgenHead = std::string("\x14\0\0\0\x14\0\0\0\1\0\0\0\3\0\0\0bgen", 20) + std::string(8, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    const char* wanted;
    std::string tail;  // after the path; empty: nothing to say
  };
  // Strings with zero bytes are given an explicit length, since a plain literal would end at the
  // first zero.
  const Case cases[] = {
      {"index.bgi", std::string("SQLite format 3\0", 16) + std::string(84, '\1'), "BGEN",
       " is a .bgi index (an SQLite database), not a BGEN file"},
      {"calls.vcf", "##fileformat=VCFv4.2\n#CHROM\tPOS\n", "PGEN", " looks like a VCF file, not a PGEN file"},
      {"calls.vcf.gz", std::string("\x1f\x8b\x08\x04\0\0", 6), "BGEN",
       " is gzip-compressed (a .vcf.gz or a BCF file, perhaps), not a BGEN file"},
      {"plain.bcf", std::string("BCF\x02\x02\0\0\0", 8), "PGEN", " looks like a BCF file, not a PGEN file"},
      {"notes.txt", "chr1 100 rs1 A G\n", "BGEN", " is a text file, not a BGEN file"},
      {"wrong.pgen", bgenHead, "PGEN", " is a BGEN file, not a PGEN file: read it with the \"bgen\" provider"},
      {"wrong.bgen", std::string("\x6c\x1b\x01\x00\xff", 5), "BGEN",
       " is a PGEN or .bed file, not a BGEN file: read it with the \"pgen\" provider"},
      // Files of the wanted kind, and binary files of no known kind: nothing.
      {"fine.pgen", std::string("\x6c\x1b\x02\x05\0\0\0", 7), "PGEN", ""},
      {"fine.bgen", bgenHead, "BGEN", ""},
      {"empty.bgen", "", "BGEN", ""},
      {"binary.pgen", std::string("\x01\x02\x00\x7f", 4), "PGEN", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    Write(path, c.bytes);
    // A non-empty clause begins with the path itself, so the table lists only what follows it.
    EXPECT_EQ(OtherFileClause(path, c.wanted), c.tail.empty() ? "" : path + c.tail) << c.name;
  }
  // This name has an extension, so no neighbours are sought and the result is empty.
  EXPECT_EQ(OtherFileClause(dir.file("absent.pgen"), "PGEN"), "");
  EXPECT_EQ(OtherFileClause(dir.file(""), "PGEN"), "");  // the directory itself
}

TEST(OtherFileClause, NamesTheFilesBesideAPrefix) {
  TempDir dir;
  const std::string prefix = dir.file("cohort");
  EXPECT_EQ(OtherFileClause(prefix, "PGEN"), "");  // nothing beside it
  // A single neighbour takes the singular wording and no example, because a .fam file is not the
  // genotype file.
  Write(prefix + ".fam", "f i 0 0 1 -9\n");
  EXPECT_EQ(OtherFileClause(prefix, "PGEN"),
            prefix + " does not exist, but " + prefix + ".fam lies beside it: give the genotype file's whole name");
  Write(prefix + ".bim", "1 rs1 0 100 A G\n");
  Write(prefix + ".bed", "\x6c\x1b\x01");
  // The files are listed as .bed, .bim, .fam although they were written in another order, and the
  // .bed is offered as the name to give.
  EXPECT_EQ(OtherFileClause(prefix, "PGEN"), prefix + " does not exist, but " + prefix + ".bed, " + prefix +
                                                 ".bim and " + prefix + ".fam lie beside it: give the genotype "
                                                 "file's whole name, such as " + prefix + ".bed");
  // A path with an extension names one file: nothing is guessed for it.
  EXPECT_EQ(OtherFileClause(prefix + ".pgen", "PGEN"), "");
}

}  // namespace
