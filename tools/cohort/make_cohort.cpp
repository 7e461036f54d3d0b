// Writes the example cohort of the genome-wide scan, and the input files of
// the provider benchmarks, with the project's writers.
//
//   tarvex-make-cohort OUTDIR SAMPLES VARIANTS
//       cohort.pgen (variable width, LD-compressed records where they pay,
//       dosage tracks on some variants), cohort.bed (the hard calls) with its
//       cohort.bim (A1, counted by the .bed, is the alternate allele) and
//       cohort.fam (FID f<k>, IID s<k>), which serve the .pgen as well,
//       cohort.bgen + cohort.bgen.bgi (layout 2, 8 bits, zlib; the same IIDs
//       as sample identifiers), variants.tsv (row, snp, chr, bp, missing,
//       fractional) and causal.tsv (row, effect), and cohort.vcf (the PGEN's
//       values as FORMAT/DS of the alternate allele, ALT T and REF C as in the
//       .bim; "." for a missing call; for bcftools to convert, by
//       tools/scan/cohort.R). Chromosomes are named 1 to 5.
//       Each causal variant sits in the middle of a block of 21 variants in
//       linkage (each a copy of the one before with 1% of the samples drawn
//       anew), so that its neighbours have r^2 of 0.5 and more with it.
//       Genotypes count copies of the alternate allele; the BGEN file stores
//       the alternate allele first, so that its dosages count the same allele.
//       BGEN has no missing calls: a missing call is written as the
//       Hardy-Weinberg probabilities of the variant's frequency.
//   tarvex-make-cohort --bench OUTDIR SAMPLES VARIANTS
//       bench.pgen (mode 0x02) and bench.bgen + .bgi (8 bits, zlib), then
//       prints "uncompress_seconds S": the best of three passes of zlib's
//       uncompress over all of bench.bgen's blocks.
//   tarvex-make-cohort --long OUTDIR SAMPLES VARIANTS
//       long.pgen (mode 0x02) and long.bgen + .bgi (8 bits, zlib).
//   tarvex-make-cohort --uncompress OUTDIR SAMPLES VARIANTS
//       writes nothing; prints "uncompress_seconds S" for the cohort.bgen
//       already in OUTDIR, as --bench does for bench.bgen.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "writers/bgen/bgen_writer.hpp"
#include "writers/bgi/bgi_writer.hpp"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

constexpr uint8_t kMissing = 3;

struct Site {
  std::string snp, chr;
  uint32_t bp;
  double frequency;
  bool missing = false, fractional = false;
};

// Causal variants sit this many rows inside their block of linked variants.
constexpr uint32_t kBlockHalf = 10;

// BGEN probabilities (alternate allele first) of a dosage x of the alternate allele.
void probabilitiesOf(double x, double* p) {
  p[0] = x > 1 ? x - 1 : 0;
  p[1] = x - 2 * p[0];
  p[2] = 1 - p[0] - p[1];
}

class Cohort {
 public:
  Cohort(const std::string& dir, uint32_t samples, uint32_t variants, bool plain)
      : dir_(dir), samples_(samples), variants_(variants), plain_(plain), rng_(20261220) {}

  void write(const std::string& stem);

 private:
  // fresh: new genotypes (at frequency, or a random one when it is 0), else
  // the previous variant's with 1% drawn anew; clean: no missing calls and no
  // dosages.
  void nextGenotypes(uint32_t v, bool fresh, double frequency, bool clean);

  std::string dir_;
  uint32_t samples_, variants_;
  bool plain_;  // benchmark files: fresh genotypes, no dosages, no missing calls
  std::mt19937_64 rng_;
  std::vector<uint8_t> genos_;
  std::vector<int32_t> dosages_;
  Site site_;
};

void Cohort::nextGenotypes(uint32_t v, bool fresh, double frequency, bool clean) {
  std::uniform_real_distribution<double> unit(0, 1);
  const int chromosomes = 5;
  const uint32_t perChromosome = (variants_ + chromosomes - 1) / chromosomes;
  site_.chr = std::to_string(v / perChromosome + 1);
  site_.bp = 10000 + (v % perChromosome) * 1500 + static_cast<uint32_t>(unit(rng_) * 1000);
  site_.snp = "snp" + std::to_string(v + 1);
  site_.missing = false;
  site_.fractional = false;
  genos_.resize(samples_);
  dosages_.clear();
  if (fresh || genos_.empty() || v == 0) {
    site_.frequency = frequency > 0 ? frequency : 0.05 + 0.45 * unit(rng_);
    for (uint8_t& g : genos_) {
      g = static_cast<uint8_t>((unit(rng_) < site_.frequency) + (unit(rng_) < site_.frequency));
    }
  } else {
    // In linkage with the previous variant: the same haplotypes, a few changed.
    for (uint8_t& g : genos_) {
      if (g == kMissing) g = 0;
      if (unit(rng_) < 0.01) {
        g = static_cast<uint8_t>((unit(rng_) < site_.frequency) + (unit(rng_) < site_.frequency));
      }
    }
  }
  if (plain_ || clean) return;
  if (unit(rng_) < 0.2) {
    site_.missing = true;
    for (uint8_t& g : genos_) {
      if (unit(rng_) < 0.005) g = kMissing;
    }
  }
  if (unit(rng_) < 0.1) {
    site_.fractional = true;
    dosages_.assign(samples_, pgenwrite::kNoDosage);
    for (uint32_t s = 0; s < samples_; ++s) {
      if (genos_[s] != kMissing && unit(rng_) < 0.05) {
        dosages_[s] = static_cast<int32_t>(unit(rng_) * 32768);
      }
    }
  }
}

void Cohort::write(const std::string& stem) {
  const std::string pgenPath = dir_ + "/" + stem + ".pgen";
  const std::string bedPath = dir_ + "/" + stem + ".bed";
  const std::string bgenPath = dir_ + "/" + stem + ".bgen";

  pgenwrite::PgenSpec spec;
  spec.sample_ct = samples_;
  spec.mode = plain_ ? pgenwrite::kModeFixedHardcall : pgenwrite::kModeVariable;
  spec.layout = plain_ ? 0 : 5;  // one vrtype byte and 2-byte lengths per variant
  pgenwrite::PgenFileWriter pgen(pgenPath, spec, variants_);
  pgenwrite::PgenSpec bedSpec;
  bedSpec.sample_ct = samples_;
  bedSpec.mode = pgenwrite::kModeBed;
  std::unique_ptr<pgenwrite::PgenFileWriter> bed;
  if (!plain_) bed.reset(new pgenwrite::PgenFileWriter(bedPath, bedSpec, variants_));

  bgenwrite::FileOptions options;
  options.layout = 2;
  options.compression = bgenwrite::Compression::zlib;
  options.bits = 8;
  options.number_of_samples = samples_;
  if (!plain_) {
    for (uint32_t s = 0; s < samples_; ++s) options.sample_identifiers.push_back("s" + std::to_string(s + 1));
  }
  bgenwrite::Writer bgen(bgenPath, options);
  std::vector<bgiwrite::BgiRow> index;
  index.reserve(variants_);

  std::ofstream table;
  std::ofstream causal;
  std::ofstream bim;
  std::vector<uint32_t> causalRows;
  if (!plain_) {
    bim.open(dir_ + "/" + stem + ".bim");
    std::ofstream fam(dir_ + "/" + stem + ".fam");
    for (uint32_t s = 0; s < samples_; ++s) fam << "f" << s + 1 << " s" << s + 1 << " 0 0 0 -9\n";
    if (!fam) throw std::runtime_error("cannot write " + dir_ + "/" + stem + ".fam");
    table.open(dir_ + "/variants.tsv");
    table << "row\tsnp\tchr\tbp\tmissing\tfractional\n";
    causal.open(dir_ + "/causal.tsv");
    causal << "row\teffect\n";
    // (A cohort of fewer than 200 variants holds only the first of them:
    // the others, and their blocks, lie past its end, and causal.tsv lists
    // the rows it holds.)
    for (uint32_t k = 1; k <= 5; ++k) causalRows.push_back(variants_ / 6 * k + 17);
  }

  // The same values as text VCF: a dosage where the PGEN stores one (a
  // multiple of 1/16384, which "%.9g" gives back exactly as the float a BCF
  // stores), else the hard call.
  std::FILE* vcf = nullptr;
  std::string vcfLine;
  const std::string vcfPath = dir_ + "/" + stem + ".vcf";
  if (!plain_) {
    vcf = std::fopen(vcfPath.c_str(), "w");
    if (!vcf) throw std::runtime_error("cannot write " + vcfPath);
    std::fputs("##fileformat=VCFv4.2\n", vcf);
    for (int c = 1; c <= 5; ++c) std::fprintf(vcf, "##contig=<ID=%d>\n", c);
    std::fputs("##FORMAT=<ID=DS,Number=1,Type=Float,Description=\"ALT dosage\">\n", vcf);
    std::fputs("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT", vcf);
    for (uint32_t s = 0; s < samples_; ++s) std::fprintf(vcf, "\ts%u", s + 1);
    std::fputc('\n', vcf);
  }

  pgenwrite::VariantSequenceEncoder encoder;
  int causalSeen = 0;
  bgenwrite::Variant record;
  record.probabilities.resize(3 * static_cast<size_t>(samples_));
  std::uniform_real_distribution<double> unit(0, 1);
  for (uint32_t v = 0; v < variants_; ++v) {
    bool isCausal = false;
    for (uint32_t c : causalRows) isCausal = isCausal || c == v;
    bool blockStart = false, inBlock = false;
    for (uint32_t c : causalRows) {
      blockStart = blockStart || c - kBlockHalf == v;
      inBlock = inBlock || (v + kBlockHalf >= c && v <= c + kBlockHalf);
    }
    // A block starts with a common variant (frequency 0.3); its causal
    // variant, in the middle, is called everywhere and has no dosages.
    nextGenotypes(v, plain_ || blockStart || (!inBlock && unit(rng_) < 0.4), blockStart ? 0.3 : 0, isCausal);
    if (isCausal) causal << v << '\t' << (0.15 + 0.025 * static_cast<double>(causalSeen++)) << '\n';

    if (plain_) {
      const std::vector<uint8_t> body = pgenwrite::EncodeFixedRecord(spec.mode, {genos_, {}, {}});
      pgen.Add(0, body.data(), body.size());
    } else {
      pgenwrite::VariantData data{genos_, dosages_, {}};
      pgen.Add(encoder.Add(data, pgenwrite::RecordChoice()));
      const std::vector<uint8_t> bedRecord = pgenwrite::EncodeBedRecord(genos_);
      bed->Add(0, bedRecord.data(), bedRecord.size());
      bim << site_.chr << '\t' << site_.snp << "\t0\t" << site_.bp << "\tT\tC\n";
      table << v << '\t' << site_.snp << '\t' << site_.chr << '\t' << site_.bp << '\t' << site_.missing << '\t'
            << site_.fractional << '\n';
      vcfLine = site_.chr + '\t' + std::to_string(site_.bp) + '\t' + site_.snp + "\tC\tT\t.\t.\t.\tDS";
      for (uint32_t s = 0; s < samples_; ++s) {
        vcfLine += '\t';
        if (!dosages_.empty() && dosages_[s] != pgenwrite::kNoDosage) {
          char number[32];
          std::snprintf(number, sizeof number, "%.9g", dosages_[s] / 16384.0);
          vcfLine += number;
        } else if (genos_[s] == kMissing) {
          vcfLine += '.';
        } else {
          vcfLine += static_cast<char>('0' + genos_[s]);
        }
      }
      vcfLine += '\n';
      if (std::fwrite(vcfLine.data(), 1, vcfLine.size(), vcf) != vcfLine.size()) {
        std::fclose(vcf);
        throw std::runtime_error("cannot write " + vcfPath);
      }
    }

    record.snpid = site_.snp;
    record.rsid = "rs" + std::to_string(1000000 + v);
    record.chromosome = site_.chr;
    record.position = site_.bp;
    record.alleles = {"T", "C"};  // the alternate allele first: dosages count it
    const double f = site_.frequency;
    const double hwe[3] = {f * f, 2 * f * (1 - f), (1 - f) * (1 - f)};
    for (uint32_t s = 0; s < samples_; ++s) {
      double* p = &record.probabilities[3 * static_cast<size_t>(s)];
      if (!dosages_.empty() && dosages_[s] != pgenwrite::kNoDosage) {
        probabilitiesOf(dosages_[s] / 16384.0, p);
      } else if (genos_[s] == kMissing) {
        memcpy(p, hwe, sizeof hwe);
      } else {
        p[0] = genos_[s] == 2;
        p[1] = genos_[s] == 1;
        p[2] = genos_[s] == 0;
      }
    }
    const bgenwrite::RecordLocation at = bgen.add(record);
    index.push_back({site_.chr, site_.bp, record.rsid, 2, "T", "C", at.file_start_position, at.size_in_bytes});
  }
  pgen.Finish();
  if (bed) bed->Finish();
  if (!plain_ && !bim.flush()) throw std::runtime_error("cannot write " + dir_ + "/" + stem + ".bim");
  if (vcf && std::fclose(vcf) != 0) throw std::runtime_error("cannot write " + vcfPath);
  bgen.close();
  bgiwrite::WriteBgi(bgenPath + ".bgi", index);
}

// Best of three passes of zlib's uncompress over every genotype block of a
// layout-2 file written above (compressed length, then the uncompressed one).
double uncompressSeconds(const std::string& path, uint32_t samples) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, &file.at(at + 3) - 3, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    memcpy(&v, &file.at(at + 1) - 1, 2);
    return v;
  };
  struct Block {
    size_t at;
    uint32_t len, out;
  };
  std::vector<Block> blocks;
  size_t pos = 4 + u32(0);
  const uint32_t count = u32(8);
  for (uint32_t v = 0; v < count; ++v) {
    for (int field = 0; field < 3; ++field) pos += 2 + u16(pos);  // id, rsid, chromosome
    pos += 4;                                                     // position
    const uint16_t alleles = u16(pos);
    pos += 2;
    for (uint16_t a = 0; a < alleles; ++a) pos += 4 + u32(pos);
    const uint32_t total = u32(pos);
    blocks.push_back({pos + 8, total - 4, u32(pos + 4)});
    pos += 4 + total;
  }
  std::vector<unsigned char> out(10 + 3 * static_cast<size_t>(samples) + samples + 64);
  double best = 1e30;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const Block& b : blocks) {
      uLongf outLen = b.out;
      if (out.size() < b.out) out.resize(b.out);
      if (uncompress(out.data(), &outLen, reinterpret_cast<const Bytef*>(&file[b.at]), b.len) != Z_OK) {
        throw std::runtime_error("a block of " + path + " does not inflate");
      }
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int arg = 1;
    std::string mode;
    if (argc > 1 && argv[1][0] == '-') mode = argv[arg++];
    if (argc - arg != 3) {
      fprintf(stderr, "usage: %s [--bench|--long|--uncompress] OUTDIR SAMPLES VARIANTS\n", argv[0]);
      return 2;
    }
    const std::string dir = argv[arg];
    const uint32_t samples = static_cast<uint32_t>(strtoul(argv[arg + 1], nullptr, 10));
    const uint32_t variants = static_cast<uint32_t>(strtoul(argv[arg + 2], nullptr, 10));
    if (samples == 0 || variants == 0) throw std::invalid_argument("SAMPLES and VARIANTS must be positive");
    if (mode.empty()) {
      Cohort(dir, samples, variants, false).write("cohort");
    } else if (mode == "--bench") {
      Cohort(dir, samples, variants, true).write("bench");
      printf("uncompress_seconds %.6f\n", uncompressSeconds(dir + "/bench.bgen", samples));
    } else if (mode == "--uncompress") {
      printf("uncompress_seconds %.6f\n", uncompressSeconds(dir + "/cohort.bgen", samples));
    } else if (mode == "--long") {
      Cohort(dir, samples, variants, true).write("long");
    } else {
      throw std::invalid_argument("unknown option " + mode);
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "tarvex-make-cohort: %s\n", e.what());
    return 1;
  }
  return 0;
}
