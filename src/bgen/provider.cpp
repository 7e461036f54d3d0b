#include <Rcpp.h>

#include "bgen/provider.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "bgen/xfer.h"
#include "bgen/shared_index_rows.h"
#include "bgenio/index_query.hpp"
#include "db/error.hpp"
#include "frame/file_kind.h"
#include "frame/interrupt.h"
#include "frame/kept_texts.h"
#include "frame/provider_error.h"
#include "frame/samples_option.h"
#include "frame/threads_option.h"
#include "frame/variants_option.h"
#include "util/stream_copy.h"

using sample_select::SampleRequest;
using sample_select::SampleSelectionError;

void LoadDataBGENProvider::init(SEXP options) {
  bool byrow = true;
  try {
    Rcpp::RObject held(options);
    if (!Rf_isS4(options)) throw Rcpp::not_s4();
    SEXP slotName = Rf_install("byrow");
    if (!R_has_slot(options, slotName)) throw Rcpp::no_such_slot("byrow");
    // Rcpp's conversion: length 1 required, coerced to logical, NA counts as true.
    byrow = Rcpp::as<bool>(R_do_slot(options, slotName));
  } catch (const std::exception& e) {
    // Rcpp's texts name no source of their own.
    throwProviderError(LoadDataInputError, sourceName, "", e.what());
  }
  if (!byrow) throwProviderError(LoadDataInputError, sourceName, "", KEPT_BYROW);
  requireFile(options);
  threadCount = ReadThreadsOption(sourceName);
  naReal = R_NaReal;
  // An options object without the slot selects every sample, as NULL does.
  ReadSelectionOptions(options, sourceName, genotypePath, &selection, &variantRequest);
}

void LoadDataBGENProvider::addCheckpointColumns(std::vector<std::string>& names) {
  checkpointIndex = static_cast<int>(names.size());
  for (const char* name : {"SNP", "RSID", "CHR", "BP", "A1", "A2", "MAF"}) names.push_back(name);
}

int LoadDataBGENProvider::getNumVariants() { return view ? static_cast<int>(view->number_of_variants()) : 0; }

namespace {

// Whose fault a library error is. Content that breaks the format is the
// file's when opening or finding a variant, and a damaged record's while
// decoding its genotypes: the caller says which (`malformed`).
LoadDataErrorKind KindOf(bgenio::ErrorKind kind, LoadDataErrorKind malformed) {
  switch (kind) {
    case bgenio::ErrorKind::cannot_open:
    case bgenio::ErrorKind::unsupported:
      return LoadDataFileError;
    case bgenio::ErrorKind::malformed:
      return malformed;
    case bgenio::ErrorKind::improper_call:
      return LoadDataInputError;
    default:
      return LoadDataUnclassified;  // an interrupt is nobody's fault
  }
}

}  // namespace

void LoadDataBGENProvider::failCaught(LoadDataErrorKind malformed, const std::string& file,
                                      const std::string& context) const {
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    // The library says which file the error is about and whether its text
    // names it; otherwise the file is the one the call was reading.
    const std::string& about = e.file.empty() ? file : e.file;
    throwProviderError(KindOf(e.kind, malformed), sourceName, e.reason_names_file ? std::string() : about,
                       context + e.reason);
  } catch (const db::Error& e) {
    // names the database and the statement
    throwProviderError(LoadDataFileError, sourceName, "", context + e.what());
  } catch (const LoadDataError& e) {
    throwProviderError(e.kind(), sourceName, file, context + e.what());
  } catch (const std::bad_alloc& e) {
    throwProviderError(LoadDataUnclassified, sourceName, file, context + e.what());
  } catch (const std::runtime_error& e) {
    // The dosage sink's refusals of a record's shape (a ploidy, an entry
    // count), of the kind a malformed record is where the call stands.
    throwProviderError(malformed, sourceName, file, context + e.what());
  } catch (const std::exception& e) {
    throwProviderError(LoadDataUnclassified, sourceName, file, context + e.what());
  }
}

void LoadDataBGENProvider::failOpening() const {
  const std::string clause = OtherFileClause(genotypePath, "BGEN");
  if (clause.empty()) failCaught(LoadDataFileError, genotypePath, "");
  std::string what;
  try {
    throw;
  } catch (const bgenio::BGenError& e) {
    what = e.reason;
  } catch (const std::exception& e) {
    what = e.what();
  }
  throwProviderError(LoadDataFileError, sourceName, "", clause + " (" + what + ")");
}

void LoadDataBGENProvider::open(int row) {
  if (genotypePath.empty())
    throwProviderError(LoadDataInputError, sourceName, "", "the path of the BGEN file is empty");
  const std::string indexPath = genotypePath + ".bgi";
  try {
    try {
      view = bgenio::View::create(genotypePath);
    } catch (const std::exception&) {
      failOpening();
    }
    // SQLite would block opening a FIFO, so the index must be a regular file
    // before it is handed over; refused in the index query's own words.
    struct stat info;
    if (::stat(indexPath.c_str(), &info) != 0) {
      throwProviderError(LoadDataFileError, sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) {
      throwProviderError(LoadDataFileError, sourceName, "",
                         "Could not open the index file \"" + indexPath + "\": it is not a regular file");
    }
    bgenio::IndexQuery::UniquePtr query;
    try {
      query = bgenio::IndexQuery::create(indexPath, "Variant");
      query->set_interrupt_check(interruptPending);
      if (variantRequest.kind() == variant_select::VariantRequest::Kind::region) {
        // One keyed query on the index's (chromosome, position) order.
        const variant_select::Region& r = variantRequest.region();
        query->include_range(bgenio::GenomicRange(r.chromosome, r.from, r.to));
      }
      const bool byId = variantRequest.kind() == variant_select::VariantRequest::Kind::ids;
      if (byId) {
        query->include_rsids(variantRequest.ids());
      } else {
        query->from_row(row);
      }
      query->initialise();
    } catch (const std::exception&) {
      failCaught(LoadDataFileError, indexPath, "");
    }
    if (variantRequest.kind() == variant_select::VariantRequest::Kind::region && row == 0 &&
        query->number_of_variants() == 0) {
      try {
        variant_select::RefuseEmptyRegion(variantRequest, "the index " + indexPath);
      } catch (const variant_select::VariantSelectionError& e) {
        throwVariantSelectionError(sourceName, genotypePath, e);
      }
    }
    // Shared with the read-ahead workers' Views.
    if (variantRequest.kind() == variant_select::VariantRequest::Kind::ids) {
      indexRows = orderById(std::move(query), row, indexPath);
    } else {
      indexRows = std::shared_ptr<const bgenio::IndexQuery>(std::move(query));
    }
    try {
      view->set_query(std::make_unique<SharedIndexRows>(indexRows));
    } catch (const std::exception&) {
      failCaught(LoadDataFileError, genotypePath, "the index " + indexPath + " may belong to another file: ");
    }
    nextRow = row;
    openedAt = row;
    viewAdrift = false;
    const uint32_t fileSamples = view->number_of_samples();
    if (selection.everySample()) {
      requireRowsMatchSamples(sourceName, dataLabel, rowCount, genotypePath, fileSamples);
    } else {
      mapSelection(fileSamples);
    }
    if (threadCount > 1 && !ring) {
      // Two slots per worker: one being filled while the other waits.
      aheadSlots.assign(static_cast<size_t>(threadCount) * 2, AheadSlot());
      for (AheadSlot& slot : aheadSlots) {
        slot.values.resize(static_cast<size_t>(rowCount));
        if (!selection.everySample()) slot.scratch.resize(fileSamples);
        // A kept block's stored values: two of up to 16 bits per sample.
        if (selection.everySample()) slot.block.reserve(4 * static_cast<size_t>(fileSamples));
      }
      workerViews.resize(threadCount);
      workerRows.resize(threadCount);
      workerAdrift.assign(threadCount, 0);
      team = std::make_unique<ahead::Team>(threadCount - 1);
      ring = std::make_unique<ahead::ReadAhead>(
          threadCount, 2, [this](unsigned worker, unsigned slot, int64_t row) { decodeAhead(worker, slot, row); });
    }
    if (openCount == 0) nameRows();
  } catch (...) {
    view.reset();  // a failed opening never stays open
    throw;
  }
  ++openCount;
}

std::shared_ptr<const bgenio::IndexQuery> LoadDataBGENProvider::orderById(bgenio::IndexQuery::UniquePtr query, int row,
                                                                          const std::string& indexPath) {
  std::shared_ptr<const bgenio::IndexQuery> found(std::move(query));
  const std::vector<std::string>& ids = variantRequest.ids();
  std::unordered_map<std::string, size_t> wanted;
  for (size_t i = 0; i < ids.size(); ++i) wanted.emplace(ids[i], i);
  std::vector<bgenio::IndexQuery::FileSpan> spans(ids.size(), bgenio::IndexQuery::FileSpan(-1, 0));
  std::vector<uint64_t> indexRowOf(ids.size());
  std::unique_ptr<bgenio::View> reader;
  try {
    reader = bgenio::View::create(genotypePath);
    reader->set_query(std::make_unique<SharedIndexRows>(found));
    VariantFields fields;
    for (uint64_t i = 0; i < found->number_of_variants(); ++i) {
      if (!reader->read_variant(&fields.snpId, &fields.rsId, &fields.chromosome, &fields.position, &fields.alleles)) {
        break;
      }
      reader->ignore_genotype_data_block();
      const auto it = wanted.find(fields.rsId);
      if (it == wanted.end()) continue;  // the index and the file disagree; the file is read as it is
      if (spans[it->second].first >= 0) {
        throwProviderErrorf(LoadDataInputError, sourceName, genotypePath,
                            "the index %s lists variant ID \"%s\" twice (index rows %llu and %llu), so it cannot be "
                            "chosen by ID: choose by region instead",
                            indexPath.c_str(), fields.rsId.c_str(),
                            static_cast<unsigned long long>(indexRowOf[it->second]) + 1,
                            static_cast<unsigned long long>(i) + 1);
      }
      spans[it->second] = found->locate_variant(i);
      indexRowOf[it->second] = i;
    }
  } catch (const bgenio::BGenError&) {
    failCaught(LoadDataFileError, genotypePath, "the index " + indexPath + " may belong to another file: ");
  }
  std::vector<bool> known(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) known[i] = spans[i].first >= 0;
  try {
    variant_select::RequireKnownIds(variantRequest, known, "the index " + indexPath);
  } catch (const variant_select::VariantSelectionError& e) {
    throwVariantSelectionError(sourceName, genotypePath, e);
  }
  const size_t from = std::min(static_cast<size_t>(row), indexRowOf.size());
  return std::make_shared<ReorderedIndexRows>(
      found, std::vector<uint64_t>(indexRowOf.begin() + static_cast<long>(from), indexRowOf.end()));
}

void LoadDataBGENProvider::mapSelection(uint32_t fileSamples) {
  sample_select::SampleIdList list;
  if (view->has_sample_identifiers()) {
    list.ids = &view->sample_identifiers();
    list.name = "the sample identifier block";
  } else {
    list.name = "the file has no sample identifier block";
  }
  std::vector<uint32_t> fileSampleOfRow;
  try {
    sample_select::CheckRowCount(selection, rowCount, dataLabel);
    fileSampleOfRow = sample_select::ResolveSamples(selection, fileSamples, list);
  } catch (const SampleSelectionError& e) {
    throwSelectionError(sourceName, genotypePath, e);
  }
  rowOfSample.assign(fileSamples, -1);
  sampleOfRow.assign(fileSampleOfRow.size(), 0);
  for (size_t r = 0; r < fileSampleOfRow.size(); ++r) {
    rowOfSample[fileSampleOfRow[r]] = static_cast<int32_t>(r);
    sampleOfRow[r] = static_cast<int32_t>(fileSampleOfRow[r]);
  }
  fileDosages.resize(fileSamples);
}

void LoadDataBGENProvider::nameRows() {
  rowIds.clear();
  if (!view->has_sample_identifiers()) return;
  const std::vector<std::string>& ids = view->sample_identifiers();
  if (selection.everySample()) {
    rowIds = ids;
    return;
  }
  rowIds.reserve(sampleOfRow.size());
  for (const int32_t s : sampleOfRow) rowIds.push_back(ids[static_cast<size_t>(s)]);
}

void LoadDataBGENProvider::readVariant(bgenio::View& reader, int row, VariantFields& fields, double* output,
                                       double* scratch, bool sums, bool* adrift, bgenio::ByteBuffer* store,
                                       bgenio::KeptDosages* kept) const {
  const bool routed = !selection.everySample();
  BgenXfer xfer(output, rowCount, naReal, routed ? rowOfSample.data() : nullptr,
                routed ? static_cast<int>(rowOfSample.size()) : 0, routed ? scratch : nullptr,
                routed ? sampleOfRow.data() : nullptr);
  xfer.keep_in(store);
  if (kept) *kept = bgenio::KeptDosages();
  *adrift = true;  // until the variant has been read whole
  bool found = false;
  try {
    found = reader.read_variant(&fields.snpId, &fields.rsId, &fields.chromosome, &fields.position, &fields.alleles);
  } catch (const bgenio::BGenError& e) {
    // An error that names its file says on its own what is wrong there (the
    // file cut while open, an index row that names another variant).
    if (e.reason_names_file) failCaught(LoadDataFileError, genotypePath, string_snprintf("row %d: ", row));
    failCaught(LoadDataFileError, genotypePath,
               string_snprintf("row %d: no variant can be read where the index places it, so the "
                               "index may belong to another file, or the file is damaged: ",
                               row));
  } catch (const std::exception&) {
    failCaught(LoadDataFileError, genotypePath,
               string_snprintf("row %d: no variant can be read where the index places it, so the "
                               "index may belong to another file, or the file is damaged: ",
                               row));
  }
  if (!found) {
    *adrift = false;  // nothing was read: the view still stands at the end
    // The index rows from the opening row on, or, when the view was opened
    // past the end, the header's count.
    const uint64_t selected = reader.number_of_variants();
    const long long variants = selected > 0 ? static_cast<long long>(openedAt) + static_cast<long long>(selected)
                                            : static_cast<long long>(reader.context().number_of_variants);
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, "%s (" KEPT_NO_MORE_VARIANTS ")",
                        RowOutsideText(row, variants).c_str(), genotypePath.c_str());
  }
  // Worded only on failure, so that a load allocates nothing.
  auto variant = [&]() {
    return string_snprintf("variant %s at position %u: ", fields.snpId.c_str(), fields.position);
  };
  // Only variants of two alleles load: a dosage counts one allele against one other.
  if (fields.alleles.size() != 2) {
    throwProviderError(
        LoadDataDataError, sourceName, genotypePath,
        variant() + string_snprintf("%zu alleles, but only variants of two alleles load", fields.alleles.size()));
  }
  try {
    reader.decode_genotype_data_block(xfer);
  } catch (const std::exception&) {
    failCaught(LoadDataDataError, genotypePath, variant());
  }
  *adrift = false;
  if (kept && xfer.kept()) *kept = *xfer.kept();
  if (sums) xfer.sum_dosages(&fields.dosageSum, &fields.dosageCount);
}

void LoadDataBGENProvider::writeCheckpoints(const VariantFields& fields) const {
  std::vector<std::string>& out = *checkpointStrings;
  const size_t at = static_cast<size_t>(checkpointIndex);
  out[at] = fields.snpId;
  out[at + 1] = fields.rsId;
  out[at + 2] = fields.chromosome;
  out[at + 3] = string_snprintf("%u", fields.position);
  out[at + 4] = fields.alleles[1];
  out[at + 5] = fields.alleles[0];
  out[at + 6] = string_snprintf("%.8f", fields.dosageSum / (2.0 * fields.dosageCount));
}

void LoadDataBGENProvider::startAhead(int first) {
  const uint64_t selected = view->number_of_variants();
  const int64_t end = static_cast<int64_t>(openedAt) + static_cast<int64_t>(selected);
  if (selected == 0 || first >= end) return;
  try {
    for (unsigned w = 0; w < threadCount; ++w) {
      if (workerViews[w] && !workerAdrift[w] && workerRows[w] == indexRows) continue;
      workerViews[w].reset();
      std::unique_ptr<bgenio::View> reader = bgenio::View::create(genotypePath);
      reader->set_query(std::make_unique<SharedIndexRows>(indexRows));
      workerViews[w] = std::move(reader);
      workerRows[w] = indexRows;
      workerAdrift[w] = 0;
    }
  } catch (const std::exception&) {
    return;  // the rows load here instead, and raise their own errors if any
  }
  ring->start(first, end);
}

void LoadDataBGENProvider::decodeAhead(unsigned worker, unsigned slot, int64_t row) {
  bgenio::View& reader = *workerViews[worker];
  AheadSlot& target = aheadSlots[slot];
  bool adrift = true;
  try {
    reader.move_to(static_cast<uint64_t>(row - openedAt));
    readVariant(reader, static_cast<int>(row), target.fields, target.values.data(), target.scratch.data(), true,
                &adrift, selection.everySample() ? &target.block : nullptr, &target.kept);
  } catch (...) {
    workerAdrift[worker] = 1;  // whatever failed, this View is made afresh
    throw;
  }
  (void)adrift;
}

void LoadDataBGENProvider::writeRow(const AheadSlot& slot, double* to) {
  // Parts of whole 64-byte lines, at least the size below which a copy is
  // not streamed.
  const size_t values = static_cast<size_t>(rowCount);
  const size_t minimum = util::kStreamCopyMin / sizeof(double);
  size_t per = (values + team->size() - 1) / team->size();
  per = (per + 7) / 8 * 8;
  if (per < minimum) per = minimum;
  const unsigned parts = static_cast<unsigned>((values + per - 1) / per);
  const double* from = slot.values.data();
  const bgenio::KeptDosages& kept = slot.kept;
  auto part = [&](unsigned p, bool) {
    const size_t at = p * per;
    const size_t count = std::min(per, values - at);
    if (kept.values) {
      // Kept only when the block holds exactly the rows' samples. Streamed,
      // as a copy of the same size is.
      bgenio::decode_kept_dosages(kept, static_cast<uint32_t>(at), static_cast<uint32_t>(at + count), to, true);
    } else {
      util::StreamCopy(to + at, from + at, sizeof(double) * count);
    }
  };
  team->run(parts, part);
}

void LoadDataBGENProvider::loadRowImpl(int row) {
  if (targetColumns.size() != 1) {
    throwProviderErrorf(LoadDataInputError, sourceName, genotypePath, KEPT_ONE_COLUMN, "bgen",
                        static_cast<int>(targetColumns.size()));
  }
  if (targetTypes[0] != LoadDataNumericType) {
    throwProviderError(LoadDataInputError, sourceName, genotypePath,
                       "an ordinal column cannot be filled from a BGEN file, which stores dosages: use type "
                       "\"numeric\" (" KEPT_NUMERIC_DOSAGE ")");
  }
  if (row < 0) throwProviderError(LoadDataInputError, sourceName, genotypePath, RowOutsideText(row, 0));
  if (ring && ring->expects(row)) {
    // Read ahead: the row's error, if it had one, is raised here.
    const AheadSlot& slot = aheadSlots[ring->take(row)];
    writeRow(slot, static_cast<double*>(valueBuffers[0]));
    lastRow = row;
    publishValues();
    if (checkpointWanted) writeCheckpoints(slot.fields);
    ring->release();
    return;
  }
  // A first row, or a jump: read here, and start reading ahead once rows
  // come in order.
  if (ring) ring->stop();
  const bool inOrder = row == lastRow + 1;
  lastRow = -2;
  if (row != nextRow || viewAdrift) view.reset();
  if (!view) open(row);

  readVariant(*view, row, loaded, static_cast<double*>(valueBuffers[0]), fileDosages.data(), checkpointWanted,
              &viewAdrift);
  ++nextRow;
  lastRow = row;
  publishValues();
  if (checkpointWanted) writeCheckpoints(loaded);
  if (ring && inOrder) startAhead(row + 1);
}
