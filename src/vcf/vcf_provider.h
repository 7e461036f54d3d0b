// The "vcf" provider: imputed VCF and BCF files read directly through htslib
// (vcf_reader.h), into the host's single data column: dosages of the first
// ALT allele from DS, GP or GT (numeric column) or hard-call levels 1-3
// from GT (ordinal column), with seven checkpoint values that identify the
// variant. Rows are the file's records in file order; reading in order
// streams, a jump goes through the index or reopens and skips. The
// "samples" option chooses which of the header's samples fill the rows,
// the "field" option fixes which FORMAT field the dosages come from.
#ifndef TARVEX_VCF_PROVIDER_H
#define TARVEX_VCF_PROVIDER_H

#include <string>
#include <vector>

#include "frame/load_data_provider.h"
#include "select/sample_selection.h"
#include "vcfio/vcf_reader.h"

class LoadDataVCFProvider : public LoadDataProvider<LoadDataVCFProvider> {
 public:
  int checkpointIndex = 0;  // position of "SNP"; the other six follow it

  const char* getName() override { return "vcf"; }
  // Reads the path, the samples and field options, and the thread setting
  // (options("tarvex.threads"), else the environment's TARVEX_THREADS,
  // else 1). Every error begins with the source name.
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // The file's records once it is open (from its index, or after one pass
  // over the file); 0 while closed.
  int getNumVariants() override;
  // Every error reads "<sourceName>: <file>: <what>", naming the variant
  // (and the sample) when a record is at fault.
  void loadRowImpl(int row) override;

 private:
  void open();
  [[noreturn]] void fail(LoadDataErrorKind kind, const std::string& file, const std::string& what) const;
  // The same for the vcfio::Error being handled, inside a catch block.
  [[noreturn]] void failCaught() const;

  vcfio::Reader reader;
  sample_select::SampleRequest request;
  vcfio::Field field = vcfio::Field::automatic;
  int threads = 1;
  int openedBefore = 0;
  // Reused from load to load, so that a load allocates nothing once they
  // have reached their length.
  std::string snp, chromosome, alt, ref;
};

#endif
