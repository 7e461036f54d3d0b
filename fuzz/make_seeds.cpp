// Writes the seed corpora of the fuzz targets: make_seeds <corpus-dir> fills
// <corpus-dir>/fuzz_pgen, fuzz_bgen, fuzz_bgen_v12 and fuzz_bgi with small
// valid files made by the project's writers, fuzz_companion with small
// sample and variant lists, and fuzz_vcf with files made by bcftools.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "seeds/seed_files.h"
#include "seeds/vcf_seeds.h"

namespace {

void WriteCorpus(const std::filesystem::path& dir, const std::vector<tarvex_fuzz::SeedFile>& seeds) {
  std::filesystem::create_directories(dir);
  for (const tarvex_fuzz::SeedFile& seed : seeds) {
    const std::vector<uint8_t> input = seed.Input();
    std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (!out) throw std::runtime_error("cannot write " + (dir / seed.name).string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus-dir>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path corpus = argv[1];
    std::string scratch = (std::filesystem::temp_directory_path() / "tarvex-seeds-XXXXXX").string();
    if (!mkdtemp(&scratch[0])) throw std::runtime_error("cannot make a scratch directory");
    WriteCorpus(corpus / "fuzz_pgen", tarvex_fuzz::PgenSeeds(true));
    WriteCorpus(corpus / "fuzz_bgen", tarvex_fuzz::BgenSeeds(scratch));
    WriteCorpus(corpus / "fuzz_bgen_v12", tarvex_fuzz::BgenV12Seeds(scratch));
    WriteCorpus(corpus / "fuzz_bgi", tarvex_fuzz::BgiSeeds(scratch));
    WriteCorpus(corpus / "fuzz_companion", tarvex_fuzz::CompanionSeeds());
    WriteCorpus(corpus / "fuzz_vcf", tarvex_fuzz::VcfSeeds(scratch));
    std::filesystem::remove_all(scratch);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
