// Record decoding speed, 100,000 samples, all selected, sequential reads on
// one core with the file in the page cache, through an opened PgenFileStruct
// (PgenFileGet1 and PgenFileGet1D are PgrGet1 and PgrGet1D into its buffers):
//   1. PgrGet1 of kind-0 records, against reading the same record bytes from
//      the same open file and copying them once;
//   2. PgrGet1D of fixed-width mode 0x03 records (hard calls plus one dosage
//      per sample), against the same reference for its records;
//   3. PgrGet1 of LD-compressed runs (a kind-0 base, then 20 kind-2 records
//      listing 0.5% of the samples each), against reading the same bytes plus
//      one genotype-array copy per variant.
// Prints one RESULT line per measurement (see the project's benchmark rules).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pgenio/pgenio_internal.h"
#include "writers/pgen/encode.h"
#include "writers/pgen/pgen_writer.h"

namespace {

using pgenio::PglErr;

constexpr uint32_t kSamples = 100000;
// Passes per measurement; the best counts (the machine may be shared).
constexpr int kRepetitions = 9;

// The temp directory and the files made in it, removed on every exit.
std::string g_dir;
const char* const kFileNames[] = {"kind0.pgen", "fixed03.pgen", "ld.pgen"};

void RemoveTempFiles() {
  if (g_dir.empty()) return;
  for (const char* name : kFileNames) std::remove((g_dir + "/" + name).c_str());
  rmdir(g_dir.c_str());
}

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "decode_bench: %s\n", what.c_str());
  RemoveTempFiles();
  exit(1);
}

double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int rep = 0; rep != kRepetitions; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// An opened file with its reader; the arenas are released on destruction.
// A file opened for every sample; records are read through its reader.
struct OpenFile {
  pgenio::PgenFileStruct file;
  const pgenio::PgenFileInfoStruct& info = file.info;
  pgenio::PgenReaderStruct& reader = file.reader;

  explicit OpenFile(const std::string& path) {
    char err[pgenio::kPglErrorTextBytes];
    pgenio::PreinitPgenFile(&file);
    if (pgenio::PgenFileOpen(path.c_str(), pgenio::kPgenUnknownCt, nullptr, 0, &file, err) != PglErr::Success) {
      Die(file.failed_step == pgenio::PgenFileStep::header || file.failed_step == pgenio::PgenFileStep::index
              ? err
              : "opening failed");
    }
  }
  ~OpenFile() { (void)pgenio::CleanupPgenFile(&file); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  uint64_t RecordStart(uint32_t vidx) const {
    return info.record_offsets ? info.record_offsets[vidx]
                               : info.fixed_record_start + uint64_t{vidx} * info.fixed_record_width;
  }
  uint64_t RecordLen(uint32_t vidx) const { return RecordStart(vidx + 1) - RecordStart(vidx); }
};

// Reads every record in order from the reader's own file into one buffer and
// copies copy_bytes(vidx) bytes of it once. Call before the reader reads.
double ReferenceSeconds(OpenFile& f, const std::function<uint64_t(uint32_t)>& copy_bytes) {
  std::vector<unsigned char> buf(f.RecordLen(0) * 2 + kSamples * 2), copy(buf.size());
  const double seconds = BestSeconds([&] {
    if (fseeko(f.reader.file, static_cast<off_t>(f.RecordStart(0)), SEEK_SET)) Die("seek");
    for (uint32_t v = 0; v != f.info.raw_variant_ct; ++v) {
      const uint64_t len = f.RecordLen(v);
      if (len > buf.size()) {
        buf.resize(len);
        copy.resize(len);
      }
      if (std::fread(buf.data(), 1, len, f.reader.file) != len) Die("read");
      memcpy(copy.data(), buf.data(), copy_bytes(v));
    }
  });
  // Back where the reader expects the file (it has not read anything yet).
  if (fseeko(f.reader.file, static_cast<off_t>(f.RecordStart(0)), SEEK_SET)) Die("seek");
  return seconds;
}

void Report(const char* name, double figure, const char* reference_desc, double reference, double target) {
  printf("RESULT\t%s\t%.6f\t%s\t%.6f\t%.3f\t%.1f\n", name, figure, reference_desc, reference, figure / reference,
         target);
  fflush(stdout);
}

std::vector<uint8_t> RandomCodes(std::mt19937_64& rng) {
  std::vector<uint8_t> g(kSamples);
  for (uint8_t& c : g) c = static_cast<uint8_t>(rng() & 3);
  return g;
}

// Writes a file of variant_ct records, record v being make(v): its vrtype
// and bytes.
void WriteRecords(const std::string& path, const pgenwrite::PgenSpec& container, uint32_t variant_ct,
                  const std::function<std::pair<uint8_t, std::vector<uint8_t>>(uint32_t)>& make) {
  fprintf(stderr, "writing %s\n", path.c_str());
  pgenwrite::PgenFileWriter writer(path, container, variant_ct);
  for (uint32_t v = 0; v != variant_ct; ++v) {
    const std::pair<uint8_t, std::vector<uint8_t>> record = make(v);
    writer.Add(record.first, record.second.data(), record.second.size());
  }
  writer.Finish();
}

}  // namespace

int main() {
  char dir_template[] = "/tmp/tarvex_decode_bench_XXXXXX";
  if (!mkdtemp(dir_template)) Die("cannot make a temp directory");
  g_dir = dir_template;
  const std::string& dir = g_dir;
  std::mt19937_64 rng(1);
  // One genotype array of every sample, in whole vectors.
  const uint64_t genovec_bytes = (kSamples + 63) / 64 * 16;

  {  // 1. kind-0 records
    const std::string path = dir + "/kind0.pgen";
    const uint32_t variant_ct = 2000;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.layout = 1;
    WriteRecords(path, container, variant_ct,
                 [&](uint32_t) { return std::make_pair(uint8_t{0}, pgenwrite::PackGenovec(RandomCodes(rng))); });
    OpenFile f(path);
    const double reference = ReferenceSeconds(f, [&](uint32_t v) { return f.RecordLen(v); });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        const PglErr e = pgenio::PgenFileGet1(v, &f.file);
        if (e != PglErr::Success)
          Die("PgrGet1 error " + std::to_string(static_cast<int>(e)) + " at " + std::to_string(v));
      }
    });
    Report("pgenio_get1_kind0", figure, "fread and one memcpy of the same record bytes", reference, 1.5);
    std::remove(path.c_str());
  }

  {  // 2. fixed-width mode 0x03
    const std::string path = dir + "/fixed03.pgen";
    const uint32_t variant_ct = 200;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.mode = pgenwrite::kModeFixedDosage;
    WriteRecords(path, container, variant_ct, [&](uint32_t) {
      pgenwrite::VariantData d;
      d.genos = RandomCodes(rng);
      d.dosages.resize(kSamples);
      for (int32_t& x : d.dosages) x = static_cast<int32_t>(rng() % 32769);
      return std::make_pair(uint8_t{0x40}, pgenwrite::EncodeFixedRecord(pgenwrite::kModeFixedDosage, d));
    });
    OpenFile f(path);
    const double reference = ReferenceSeconds(f, [&](uint32_t v) { return f.RecordLen(v); });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        if (pgenio::PgenFileGet1D(v, &f.file) != PglErr::Success || f.file.dosage_ct != kSamples) {
          Die("PgrGet1D");
        }
      }
    });
    Report("pgenio_get1d_fixed03", figure, "fread and one memcpy of the same record bytes", reference, 2.0);
    std::remove(path.c_str());
  }

  {  // 3. LD-compressed runs
    const std::string path = dir + "/ld.pgen";
    const uint32_t run_ct = 300;
    const uint32_t run_len = 21;
    const uint32_t variant_ct = run_ct * run_len;
    pgenwrite::PgenSpec container;
    container.sample_ct = kSamples;
    container.layout = 1;
    fprintf(stderr, "writing %s\n", path.c_str());
    {
      pgenwrite::PgenFileWriter writer(path, container, variant_ct);
      pgenwrite::VariantSequenceEncoder encoder;
      for (uint32_t run = 0; run != run_ct; ++run) {
        pgenwrite::VariantData base;
        base.genos = RandomCodes(rng);
        pgenwrite::RecordChoice plain;
        plain.kind = pgenwrite::kKindPlain;
        writer.Add(encoder.Add(base, plain));
        for (uint32_t k = 1; k != run_len; ++k) {
          pgenwrite::VariantData d = base;
          for (uint32_t i = 0; i != kSamples / 200; ++i) {
            const uint32_t s = static_cast<uint32_t>(rng() % kSamples);
            d.genos[s] = static_cast<uint8_t>((d.genos[s] + 1 + rng() % 3) & 3);
          }
          pgenwrite::RecordChoice ld;
          ld.kind = pgenwrite::kKindLd;
          writer.Add(encoder.Add(d, ld));
        }
      }
      writer.Finish();
    }
    OpenFile f(path);
    const double reference = ReferenceSeconds(f, [&](uint32_t) { return genovec_bytes; });
    const double figure = BestSeconds([&] {
      for (uint32_t v = 0; v != variant_ct; ++v) {
        if (pgenio::PgenFileGet1(v, &f.file) != PglErr::Success) Die("PgrGet1 LD");
      }
    });
    Report("pgenio_get1_ld_run", figure, "fread of the same bytes and one genotype-array copy per variant", reference,
           1.8);
    std::remove(path.c_str());
  }

  RemoveTempFiles();
  return 0;
}
