/*
 * Feeds three fixed variants through the BGEN writer and pairs the location reported for each
 * record with that variant's own fields, so the index rows and the file come from the same values.
 */
#include "fixed_bgen.h"

#include "writers/bgen/bgen_writer.hpp"

namespace tarvex_fuzz {

std::vector<bgiwrite::BgiRow> WriteFixedBgen(const std::string& path) {
  bgenwrite::FileOptions options;
  options.layout = 2;
  options.compression = bgenwrite::Compression::zlib;
  options.bits = 8;
  options.number_of_samples = 4;
  bgenwrite::Writer writer(path, options);
  std::vector<bgiwrite::BgiRow> rows;
  const char* rsids[] = {"rs1", "rs2", "rs3"};
  for (uint32_t v = 0; v < 3; ++v) {
    bgenwrite::Variant variant;
    variant.snpid = "snp" + std::to_string(v);
    variant.rsid = rsids[v];
    variant.chromosome = "01";
    variant.position = 1000 * (v + 1);
    variant.probabilities = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.25, 0.5, 0.25};
    if (v == 2) variant.missing = {0, 1, 0, 0};
    // Sample 1 (counting from 0) is missing, so nine values remain: three for each of the other
    // three samples.
    if (v == 2) variant.probabilities = {1, 0, 0, 0, 0, 1, 0.5, 0.5, 0};
    const bgenwrite::RecordLocation location = writer.add(variant);
    bgiwrite::BgiRow row;
    row.chromosome = variant.chromosome;
    row.position = variant.position;
    row.rsid = variant.rsid;
    // The alleles are not set above, so they are the defaults of a fresh Variant.
    row.allele1 = variant.alleles[0];
    row.allele2 = variant.alleles[1];
    row.file_start_position = location.file_start_position;
    row.size_in_bytes = location.size_in_bytes;
    rows.push_back(row);
  }
  writer.close();
  return rows;
}

}  // namespace tarvex_fuzz
