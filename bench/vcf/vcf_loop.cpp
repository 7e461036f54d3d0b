// The reference of the "vcf" provider's benchmarks, and the writer of their
// input:
//   tarvex-vcf-loop write <out.vcf> <samples> <variants>
//     writes a text VCF of GT:DS records (dosages with three decimals, the
//     hard call nearest each), which bench/r/vcf_bench.R turns into BCF and
//     VCF.gz with bcftools;
//   tarvex-vcf-loop read <file> <passes>
//     reads every record with the plain htslib loop, bcf_read and
//     bcf_get_format_float of DS, and prints "seconds <best pass>".
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int writeVcf(const char* path, int samples, int variants) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) return 1;
  std::fprintf(out,
               "##fileformat=VCFv4.2\n##contig=<ID=1>\n"
               "##INFO=<ID=R2,Number=1,Type=Float,Description=\"Imputation quality\">\n"
               "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
               "##FORMAT=<ID=DS,Number=A,Type=Float,Description=\"Dosage\">\n"
               "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT");
  for (int s = 0; s < samples; ++s) std::fprintf(out, "\ts%d", s + 1);
  std::fputc('\n', out);
  uint64_t state = 88172645463325252ULL;
  std::string line;
  for (int v = 0; v < variants; ++v) {
    line = "1\t" + std::to_string(1000 + 10 * v) + "\trs" + std::to_string(v + 1) + "\tA\tG\t.\tPASS\tR2=0.9\tGT:DS";
    for (int s = 0; s < samples; ++s) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const int thousandths = static_cast<int>(state % 2001);
      char entry[24];
      const char* gt = thousandths < 500 ? "0|0" : thousandths < 1500 ? "0|1" : "1|1";
      std::snprintf(entry, sizeof entry, "\t%s:%d.%03d", gt, thousandths / 1000, thousandths % 1000);
      line += entry;
    }
    line += '\n';
    std::fputs(line.c_str(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

// One pass of the plain loop; the sum keeps the compiler from dropping it.
double readOnce(const char* path, double* sum) {
  const auto start = std::chrono::steady_clock::now();
  htsFile* file = hts_open(path, "r");
  if (!file) return -1;
  bcf_hdr_t* header = bcf_hdr_read(file);
  bcf1_t* record = bcf_init();
  float* values = nullptr;
  int capacity = 0;
  while (bcf_read(file, header, record) == 0) {
    const int n = bcf_get_format_float(header, record, "DS", &values, &capacity);
    if (n > 0) *sum += values[0] + values[n - 1];
  }
  std::free(values);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  (void)hts_close(file);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) return writeVcf(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
    double best = -1, sum = 0;
    for (int pass = 0; pass < std::atoi(argv[3]); ++pass) {
      const double seconds = readOnce(argv[2], &sum);
      if (seconds < 0) return 1;
      if (best < 0 || seconds < best) best = seconds;
    }
    std::printf("seconds %.6f\nsum %.3f\n", best, sum);
    return 0;
  }
  std::fprintf(stderr, "usage: %s write <out.vcf> <samples> <variants> | read <file> <passes>\n", argv[0]);
  return 2;
}
