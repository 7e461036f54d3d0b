/*
 * Turns four small VCF texts into fuzzer seeds in three encodings. VcfSeeds writes each text below
 * one common header into the scratch directory, has bcftools make the compressed VCF and the BCF
 * from it, then reads the three files back and pairs each with six option bytes, which gives 4 * 3
 * * 6 = 72 seeds. A failed bcftools run or an unreadable file throws, so the caller gets no
 * partial list.
 */
#include "seeds/vcf_seeds.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvex_fuzz {

namespace {

// Ends with three sample columns, so a record needs three values after FORMAT. Number=A asks for
// one DS per ALT and Number=G for one GP per genotype: a diploid call with REF and two ALTs takes
// 3 * 4 / 2 = 6.
const char* const kHeader =
    "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=X>\n"
    "##INFO=<ID=R2,Number=1,Type=Float,Description=\"r2\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Dosage\">\n"
    "##FORMAT=<ID=GP,Number=G,Type=Float,Description=\"Probabilities\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\n";

struct Text {
  const char* name;
  const char* records;
};

// Every field, missing values, haploid calls, three alleles and phasing.
const Text kTexts[] = {
    {"ds",
     "1\t100\trs1\tA\tG\t.\t.\tR2=0.9\tGT:DS\t0|1:0.9\t1|1:1.95\t0|0:.\n"
     "1\t200\t.\tC\tT,A\t.\t.\t.\tDS\t0.5,0.1\t.,.\t2,0\n"},
    {"gp",
     "1\t100\trs1\tA\tG\t.\t.\t.\tGP\t0.1,0.8,0.1\t0,0,1\t.\n"
     "1\t200\trs2\tC\tT,A\t.\t.\t.\tGT:GP\t0/1:0.1,0.8,0.1,0,0,0\t1/2:0,0,0,0,1,0\t./.:.\n"},
    {"gt",
     "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\t1|1\t./.\n"
     "X\t200\trs2\tC\tT\t.\t.\t.\tGT:DS:GP\t0:0.1:0.9,0.1\t1:1:0,1\t0/1:1:0,1,0\n"},
    {"mixed",
     "1\t100\trs1\tA\tG\t.\t.\t.\tDS\t0\t1\t2\n"
     "1\t200\trs2\tC\tT\t.\t.\t.\tGP\t1,0,0\t0,1,0\t0,0,1\n"
     "1\t300\trs3\tG\tA\t.\t.\t.\tGT\t0|0\t0|1\t1|1\n"},
};

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<SeedFile> VcfSeeds(const std::string& scratch_dir) {
  std::vector<SeedFile> seeds;
  // Automatic field, DS, GP and GT, an ordinal column, and a selection.
  const uint8_t option_bytes[] = {0x00, 0x02, 0x04, 0x06, 0x01, 0x08};
  for (const Text& text : kTexts) {
    const std::string base = scratch_dir + "/" + text.name;
    {
      // The inner block ends the stream's life, which flushes and closes the file before bcftools
      // opens it.
      std::ofstream out(base + ".vcf", std::ios::binary | std::ios::trunc);
      out << kHeader << text.records;
      if (!out) throw std::runtime_error("cannot write " + base + ".vcf");
    }
    // With && the shell returns a failure status when either conversion fails.
    const std::string command = "bcftools view -Oz -o " + base + ".vcf.gz " + base + ".vcf && bcftools view -Ob -o " +
                                base + ".bcf " + base + ".vcf";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("bcftools failed: " + command);
    for (const char* ext : {".vcf", ".vcf.gz", ".bcf"}) {
      const std::vector<uint8_t> body = ReadAll(base + ext);
      for (uint8_t option : option_bytes) {
        SeedFile seed;
        // to_string widens the byte to int, so ds.vcf under 0x08 is named ds.vcf-8.
        seed.name = std::string(text.name) + ext + "-" + std::to_string(option);
        seed.prefix = {option};
        seed.body = body;
        seeds.push_back(seed);
      }
    }
  }
  return seeds;
}

}  // namespace tarvex_fuzz
