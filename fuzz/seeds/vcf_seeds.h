// Seeds of fuzz_vcf: small VCF files written as text and turned into BGZF
// VCF and BCF by bcftools, the independent writer the provider's tests
// also take their files from.
#pragma once

#include <string>
#include <vector>

#include "seeds/seed_files.h"

namespace tarvex_fuzz {

// Each text file, its .vcf.gz and its .bcf, under every option byte that
// the harness reads (field, column kind, selection). Throws when bcftools
// cannot be run: the corpus would lack its binary seeds.
std::vector<SeedFile> VcfSeeds(const std::string& scratch_dir);

}  // namespace tarvex_fuzz
