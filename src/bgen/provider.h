// The "bgen" provider: expected dosages of BGEN variants, located through the
// file's .bgi index, into the host's single numeric data column, with seven
// checkpoint values that identify the variant. Consecutive rows stream
// through the open file; any other row reopens the view at that row. The
// "samples" option chooses which of the file's samples fill the rows
// (select/sample_selection.h). With tarvex.threads above 1, rows asked for
// in order are decoded ahead on worker threads (ahead/read_ahead.h), each
// through a View of its own over the one index query's rows, into buffers
// sized when the file first opens. A worker keeps a block that the one-pass
// decoders decode whole (every sample selected, unphased, all present, 8 or
// 16 bits) undecoded, once it has checked and summed it, and the load that
// takes the row decodes it into the host's buffer on the caller's thread and
// a team's helpers (ahead/team.h) at once; any other row the worker decodes,
// and the load copies it the same way. Values, checkpoints and error texts
// are those of a load on the caller's thread.
#ifndef TARVEX_BGEN_PROVIDER_H
#define TARVEX_BGEN_PROVIDER_H

#include "ahead/read_ahead.h"
#include "ahead/team.h"
#include "bgenio/kept_dosages.hpp"
#include "bgenio/view.hpp"
#include "frame/load_data_provider.h"
#include "select/sample_selection.h"
#include "select/variant_selection.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

class LoadDataBGENProvider : public LoadDataProvider<LoadDataBGENProvider> {
 public:
  int checkpointIndex = 0;  // position of "SNP"; the other six follow it

  const char* getName() override { return "bgen"; }
  // Refuses byrow = FALSE, then reads the path and the samples option. Every
  // error begins with the source name.
  void init(SEXP options) override;
  void addCheckpointColumns(std::vector<std::string>& names) override;
  // Index rows from the row the view was opened at to the end; 0 while closed.
  int getNumVariants() override;
  // Every error begins with the source name and names the file; errors of
  // the reading library, the index and the setter keep their text as the
  // core, after "<sourceName>: <file>: " and, while decoding, the variant.
  void loadRowImpl(int row) override;

 private:
  // What one load leaves besides the values: the variant's identifying data
  // and its dosages' sum and count.
  struct VariantFields {
    std::string snpId, rsId, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    double dosageSum = 0;
    int dosageCount = 0;
  };
  // A read-ahead slot: a row's fields, and either its values (with the
  // scratch of a routed decode) or, for a block the one-pass decoders decode
  // whole, the block itself, decoded when the row is taken.
  struct AheadSlot {
    std::vector<double> values, scratch;
    bgenio::ByteBuffer block;
    bgenio::KeptDosages kept;  // values null: the row is in `values`
    VariantFields fields;
  };

  void open(int row);
  // The rows of `query` (restricted to the requested IDs, initialised) in
  // the order of the IDs, from `row` on: each row's rsid is read from the
  // file. Throws the unknown-ID and repeated-ID texts of the selection.
  std::shared_ptr<const bgenio::IndexQuery> orderById(bgenio::IndexQuery::UniquePtr query, int row,
                                                      const std::string& indexPath);
  // Reads `row` through `reader` (standing at the row's selected variant)
  // into `output` (rowCount doubles) and `fields`, with `scratch` (one double
  // per file sample) for a routed block; sums the dosages when `sums`. With
  // `store`, a block that can be decoded later is kept there undecoded
  // instead (bgenio::DosageSink::keep_in) and *kept says where; otherwise
  // kept->values is null. *adrift is true unless the View still stands at a
  // variant boundary. Free of R and of the host's state: runs on the workers too.
  void readVariant(bgenio::View& reader, int row, VariantFields& fields, double* output, double* scratch, bool sums,
                   bool* adrift, bgenio::ByteBuffer* store = nullptr, bgenio::KeptDosages* kept = nullptr) const;
  void writeCheckpoints(const VariantFields& fields) const;
  // Starts reading ahead from `first`, first making a View for each worker
  // that has none or lost its place; reads nothing ahead when one cannot be
  // made (the rows then load on the caller's thread).
  void startAhead(int first);
  void decodeAhead(unsigned worker, unsigned slot, int64_t row);
  // Writes a finished row's rowCount values into the host's buffer on the
  // team: decodes its kept block, or copies its values.
  void writeRow(const AheadSlot& slot, double* to);
  // Resolves the selection against the open view's samples into rowOfSample,
  // sampleOfRow and fileDosages.
  void mapSelection(uint32_t fileSamples);
  // Fills rowIds from the open view's sample identifier block, in row order;
  // empty when the file has none. Done at the first opening only: a reopening
  // at another row finds the same samples.
  void nameRows();
  // Throws the exception being handled (call it inside a catch block) as
  // "<sourceName>: <file>: <context><what>": a BGenError's reason, with the
  // file it names itself or `file`; a database error's text, which names its
  // database; any other error's text (the setter's) after `file`.
  // The error's kind comes from the library's kind of error, with content
  // that breaks the format counted as `malformed`; the setter's errors keep
  // theirs.
  [[noreturn]] void failCaught(LoadDataErrorKind malformed, const std::string& file, const std::string& context) const;
  // The same for a failed View::create, after what the file looks like
  // instead when it is of another kind (an index, a VCF, a text file).
  [[noreturn]] void failOpening() const;

  std::unique_ptr<bgenio::View> view;
  // A load failed after the view had read part of a variant: the view no
  // longer stands at nextRow, so the next load reopens.
  bool viewAdrift = false;
  int openedAt = 0;  // the row the open view's query starts at
  sample_select::SampleRequest selection;
  variant_select::VariantRequest variantRequest;  // region or variants: the index query's restriction
  // Per file sample: its row in the column, or -1 when not selected. Built
  // at each opening, into storage kept from one opening to the next.
  std::vector<int32_t> rowOfSample;
  // Per row: the file sample it holds, the inverse of rowOfSample.
  std::vector<int32_t> sampleOfRow;
  // One double per file sample, where the decoders write a selected
  // variant's dosages before the setter places them at their rows.
  std::vector<double> fileDosages;
  // Reused from load to load, so that a load allocates nothing once the
  // strings have reached their length.
  VariantFields loaded;
  double naReal = 0;  // R's NA_real, read at init for the workers' use

  // Read-ahead: the thread setting, the row loaded last (-2: none), the open
  // query's rows, each worker's View, the rows it reads and whether it lost
  // its place (one byte each: workers write their own concurrently), and the
  // slots.
  unsigned threadCount = 1;
  int lastRow = -2;
  std::shared_ptr<const bgenio::IndexQuery> indexRows;
  std::vector<std::unique_ptr<bgenio::View>> workerViews;
  std::vector<std::shared_ptr<const bgenio::IndexQuery>> workerRows;
  std::vector<unsigned char> workerAdrift;
  std::vector<AheadSlot> aheadSlots;
  // Writes a finished row into the host's buffer in parts, on the caller's
  // thread and its helpers at once: one core alone writes 800 KB of doubles
  // in about the time a worker takes to decode a quarter of a row.
  std::unique_ptr<ahead::Team> team;
  // Last, so that it is destroyed (its threads joined) before what they use.
  std::unique_ptr<ahead::ReadAhead> ring;
};

#endif
