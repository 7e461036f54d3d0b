/*
 * Reads a VCF or BCF file record by record through htslib and turns each record into dosages or
 * hard-call levels, with `next` holding the row the stream delivers next. Opening checks the file,
 * copies the sample IDs and, given a usable index, works out where each contig's run of records
 * starts. Sample selection follows opening, and the field choice follows selection, because its
 * ploidy buffer is sized by the kept samples. Seeking skips, jumps or reopens to reach a row,
 * reading decodes the record there, and describing names that same record. Failures are thrown as
 * Error.
 */
#include "vcfio/vcf_reader.h"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kseq.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "util/format.h"
#include "vcfio/vcf_error.h"

namespace vcfio {

namespace {

// The widths of BCF's integer types, 0 for any other type.
int integerWidth(int type) {
  switch (type) {
    case BCF_BT_INT8:
      return 1;
    case BCF_BT_INT16:
      return 2;
    case BCF_BT_INT32:
      return 4;
    default:
      return 0;
  }
}

bool exists(const std::string& path, struct stat* info) { return ::stat(path.c_str(), info) == 0; }

// Compares whole seconds first and nanoseconds only on a tie, so two files written within the same
// second are still ordered. Equal times count as not older, which lets an index pass that carries
// the same stamp as its file.
bool olderThan(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// Each text must take exactly two doubles, the fault's value and then its limit, because read()
// formats them all with one call. Counts therefore print through %g: a triploid call (value 3,
// limit 2) gives "GT holds 3 alleles, but an ordinal column takes calls of at most 2".
const char* faultText(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::dosageOutOfRange:
      return "DS is %.9g, outside [0, %g]";
    case Fault::Kind::probabilityNegative:
      return "GP holds %.9g, below %g";
    case Fault::Kind::probabilitySum:
      return "GP sums to %.9g, past %g";
    case Fault::Kind::probabilityCount:
      return "GP holds %g values, which fit neither a haploid nor a diploid call of %g alleles";
    case Fault::Kind::levelPloidy:
      return "GT holds %g alleles, but an ordinal column takes calls of at most %g";
    case Fault::Kind::none:
      break;
  }
  return "%g %g";
}

// Records between two questions to the interrupt check: a few milliseconds
// of skipping text.
const int64_t kInterruptStride = 4096;

}  // namespace

// The automatic choice has no single tag, so it yields the phrase that read() puts into its
// message when a record holds none of the three.
const char* fieldName(Field field) {
  switch (field) {
    case Field::ds:
      return "DS";
    case Field::gp:
      return "GP";
    case Field::gt:
      return "GT";
    case Field::automatic:
      break;
  }
  return "DS, GP or GT";
}

Reader::Reader() = default;

// The three value buffers are grown by htslib with realloc, hence free rather than delete. They
// are released here and not in close(), so they survive a reopening by seek().
Reader::~Reader() {
  close();
  std::free(floats);
  std::free(ints);
  std::free(infoValues);
}

// Releases the htslib handles alone and nulls them, so a second call does nothing. The IDs,
// stretches, record count and sample selection stay, because seek() closes and reopens the same
// file and still needs them; open() is what resets those.
void Reader::close() {
  if (record) bcf_destroy(record);
  if (header) bcf_hdr_destroy(header);
  if (file) (void)hts_close(file);
  record = nullptr;
  header = nullptr;
  file = nullptr;
}

void Reader::fail(const std::string& reason) const { throw Error(Error::Kind::damaged, path, "", reason); }

// Needs a record whose shared strings are already unpacked, which failRecord sees to. An ID of
// "rs12" on contig 1 at the 0-based pos 99 gives "rs12 at 1:100". A name with a colon, such as the
// built "1:100:A:G", is returned alone, as it is taken to carry its position already.
std::string Reader::variantName() const {
  std::string name;
  const char* id = record->d.id;
  if (id && std::strcmp(id, ".") != 0) {
    name = id;
  } else {
    name = string_snprintf("%s:%lld:%s:%s", bcf_seqname_safe(header, record), static_cast<long long>(record->pos + 1),
                           record->n_allele > 0 ? record->d.allele[0] : ".",
                           record->n_allele > 1 ? record->d.allele[1] : ".");
  }
  if (name.find(':') != std::string::npos) return name;
  return string_snprintf("%s at %s:%lld", name.c_str(), bcf_seqname_safe(header, record),
                         static_cast<long long>(record->pos + 1));
}

// For a line that was never parsed: `record` may still hold the previous variant, so the message
// gives only the 1-based record number.
void Reader::failUnread(int64_t row, const std::string& reason) const {
  throw Error(Error::Kind::damaged, path, string_snprintf("record %lld", static_cast<long long>(row + 1)), reason);
}

// Falls back to the record number when the record cannot be unpacked or has no alleles, so that
// reporting a damaged record does not itself depend on the damaged part.
void Reader::failRecord(int64_t row, const std::string& reason) const {
  std::string variant = string_snprintf("record %lld", static_cast<long long>(row + 1));
  if (record && bcf_unpack(record, BCF_UN_STR) == 0 && record->n_allele > 0) {
    variant = "variant " + variantName();
  }
  throw Error(Error::Kind::damaged, path, variant, reason);
}

// Everything derived from an earlier file is cleared before the first check can throw, so a failed
// open leaves no count, stretches or selection of the old file behind. A count of -1 means not yet
// known, as opposed to 0 for a file without records.
void Reader::open(const std::string& filePath, int threadCount) {
  close();
  path = filePath;
  threads = threadCount;
  handles = 0;
  ids.clear();
  stretches.clear();
  indexCounts = false;
  count = -1;
  keptList.clear();
  rowOfKept.clear();
  try {
    struct stat info;
    if (!exists(path, &info)) {
      throw Error(Error::Kind::notVcf, path, "", string_snprintf("cannot open the file: %s", std::strerror(errno)));
    }
    // htslib would block on a FIFO and read a device forever.
    if (!S_ISREG(info.st_mode)) {
      throw Error(Error::Kind::notRegular, path, "", "not a regular file (a FIFO, device or directory)");
    }
    // The regular-file test has to come before this call, which is the first to open the path.
    openHandle();
    const int samples = bcf_hdr_nsamples(header);
    ids.reserve(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      // An empty sample column comes back from htslib as the rest of the
      // header line, tabs and all; handing such a name back to htslib's
      // sample selection overruns its buffers.
      const char* id = header->samples[i];
      if (!*id || std::strpbrk(id, "\t\n\r")) {
        fail(string_snprintf("the header's sample column %d is empty or holds a tab: the #CHROM line is damaged",
                             i + 1));
      }
      // The IDs are copied because applySelection() narrows the header's own sample list, while
      // selectSamples() still has to index by the file's full list.
      ids.emplace_back(id);
    }
    keptCount = samples;
    readIndex();
  } catch (...) {
    // An error after the handle was opened would otherwise leave a half-prepared reader; closing
    // here means a failed open holds no file.
    close();
    throw;
  }
}

// Leaves the stream just behind the header, so `next` is 0. It does not clean up when it throws:
// both callers, open() and seek(), close in their catch blocks. The header it reads lists all
// samples again, so a reopening must be followed by applySelection().
void Reader::openHandle() {
  // htslib writes its warnings and errors to stderr; the reader reports
  // through its errors alone.
  hts_set_log_level(HTS_LOG_OFF);
  file = hts_open(path.c_str(), "r");
  if (!file) fail(string_snprintf("cannot open the file: %s", errno ? std::strerror(errno) : "htslib refused it"));
  const htsFormat* format = hts_get_format(file);
  if (format->format != vcf && format->format != bcf) {
    throw Error(Error::Kind::notVcf, path, "",
                "not a VCF or BCF file: it begins with neither a VCF header line \"##fileformat=VCF...\" nor BCF's "
                "magic");
  }
  isBcf = format->format == bcf;
  isBgzf = format->compression == bgzf;
  // Only a result of 0 means the closing block is absent; other results, such as a stream that
  // cannot be checked, are let through.
  if (isBgzf && bgzf_check_EOF(hts_get_bgzfp(file)) == 0) {
    fail("the file ends without BGZF's end-of-file block, so it was cut short; write it again in full");
  }
  if (isBgzf && threads > 1 && hts_set_threads(file, threads) != 0) {
    fail(string_snprintf("cannot start %d threads to decompress the file", threads));
  }
  header = bcf_hdr_read(file);
  if (!header) fail("the file's header cannot be read: it is damaged, or the file is not a VCF");
  record = bcf_init();
  if (!record) fail("out of memory");
  next = 0;
  ++handles;
}

// Fills `stretches` and `count` from the index, if there is one. Without BGZF compression there
// are no virtual offsets to jump to, so the file is read as unindexed. A missing index is no error
// and leaves `count` at -1 for recordCount() to settle; a stale or unreadable one throws, naming
// the index as the file at fault.
void Reader::readIndex() {
  if (!isBgzf) return;
  struct stat fileInfo, indexInfo;
  if (!exists(path, &fileInfo)) return;
  // The order is the preference: for compressed text a .tbi wins over a .csi when both exist. BCF
  // is looked up only as .csi.
  const std::vector<std::string> candidates =
      isBcf ? std::vector<std::string>{path + ".csi"} : std::vector<std::string>{path + ".tbi", path + ".csi"};
  indexPath.clear();
  for (const std::string& candidate : candidates) {
    if (exists(candidate, &indexInfo) && S_ISREG(indexInfo.st_mode)) {
      indexPath = candidate;
      break;
    }
  }
  if (indexPath.empty()) return;
  if (olderThan(indexInfo, fileInfo)) {
    throw Error(Error::Kind::damaged, indexPath, "",
                "the index is older than " + path +
                    ", so it may not describe it; index the file again (bcftools index) or remove the index");
  }
  hts_idx_t* index = nullptr;
  tbx_t* tabix = nullptr;
  if (isBcf) {
    index = bcf_index_load3(path.c_str(), indexPath.c_str(), HTS_IDX_SILENT_FAIL);
  } else {
    tabix = tbx_index_load3(path.c_str(), indexPath.c_str(), HTS_IDX_SILENT_FAIL);
    if (tabix) index = tabix->idx;
  }
  if (!index) {
    throw Error(Error::Kind::damaged, indexPath, "",
                "the index cannot be read; index the file again (bcftools index) or remove the index");
  }
  // Per contig: its record count, and where its first record starts, which
  // orders the contigs as the file holds them.
  bool counted = true;
  const int contigs = hts_idx_nseq(index);
  for (int tid = 0; tid < contigs && counted; ++tid) {
    uint64_t mapped = 0, unmapped = 0;
    // The per-contig counts are optional metadata in an index. When they are absent the loop gives
    // up, as rows cannot be numbered without them.
    if (hts_idx_get_stat(index, tid, &mapped, &unmapped) != 0) {
      counted = false;
      break;
    }
    // A contig without records has no starting offset; going on to the query would make the whole
    // index count as unusable.
    if (mapped + unmapped == 0) continue;
    hts_itr_t* itr = hts_itr_query(index, tid, 0, HTS_POS_MAX, isBcf ? bcf_readrec : tbx_readrec);
    if (!itr || itr->n_off <= 0) {
      counted = false;
    } else {
      uint64_t first = itr->off[0].u;
      // The query covers the whole contig, so the smallest chunk start is where its first record
      // lies. The chunks are not assumed to be sorted.
      for (int i = 1; i < itr->n_off; ++i) first = std::min<uint64_t>(first, itr->off[i].u);
      stretches.push_back(Stretch{first, 0, static_cast<int64_t>(mapped + unmapped)});
    }
    hts_itr_destroy(itr);
  }
  if (tabix) {
    tbx_destroy(tabix);
  } else {
    hts_idx_destroy(index);
  }
  // One unknown contig spoils all the row numbers behind it, so a partial list is dropped whole
  // and the reader behaves as if there were no index.
  if (!counted) {
    stretches.clear();
    return;
  }
  // Contig ids follow the header or index, which need not be the file's order, whereas rows do
  // follow the file. Sorting by offset and then summing counts gives each first row: 3 records at
  // offset 500 and 5 at offset 100 become rows 5-7 and 0-4.
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
  int64_t row = 0;
  for (Stretch& s : stretches) {
    s.first = row;
    row += s.count;
  }
  indexCounts = true;
  count = row;
}

// Takes one entry per file sample: its row, or a negative number to leave it out. An empty or
// identity map needs no routing, so `rowOfKept` stays empty and sample k fills row k. A subset is
// handed to htslib so that unwanted samples are not decoded, and a mere reordering is done through
// `rowOfKept`.
void Reader::selectSamples(const std::vector<int32_t>& rowOfFileSample) {
  keptList.clear();
  rowOfKept.clear();
  keptCount = static_cast<int>(ids.size());
  if (rowOfFileSample.empty()) return;
  bool identity = true, every = true, listable = true;
  for (size_t i = 0; i < rowOfFileSample.size(); ++i) {
    if (rowOfFileSample[i] != static_cast<int32_t>(i)) identity = false;
    if (rowOfFileSample[i] < 0) every = false;
  }
  if (identity) return;
  if (!every) {
    // htslib takes the IDs as one comma-separated list; an ID that the list
    // cannot carry leaves every sample parsed, and the rows chosen here.
    for (size_t i = 0; i < ids.size(); ++i) {
      if (rowOfFileSample[i] < 0) continue;
      const std::string& id = ids[i];
      // A comma would split the ID in two, and htslib reads a leading "^" as an exclusion list and
      // a lone "-" as all samples.
      if (id.find(',') != std::string::npos || id.empty() || id[0] == '^' || id == "-") listable = false;
      if (!keptList.empty()) keptList += ',';
      keptList += id;
    }
  }
  // All samples stay decoded here, so the map keeps its negative entries and `keptCount` stays the
  // full number; the value routines skip the samples with a negative row.
  if (every || !listable) {
    keptList.clear();
    rowOfKept = rowOfFileSample;
    return;
  }
  // htslib keeps the chosen samples in file order, so the map is squeezed in that order too. With
  // samples A, B, C and the map {1, -1, 0}, the list is "A,C", `keptCount` is 2 and `rowOfKept` is
  // {1, 0}.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (rowOfFileSample[i] >= 0) rowOfKept.push_back(rowOfFileSample[i]);
  }
  keptCount = static_cast<int>(rowOfKept.size());
  applySelection();
}

void Reader::applySelection() {
  if (keptList.empty()) return;
  // The count is compared as well because `rowOfKept` is matched to samples by position: one
  // sample too few would shift the values of those behind it.
  if (bcf_hdr_set_samples(header, keptList.c_str(), 0) != 0 || bcf_hdr_nsamples(header) != keptCount) {
    fail("htslib could not keep the selected samples");
  }
}

// Checks the header once, so that an unsuitable file fails here and not at some later record. An
// ordinal column needs GT whatever field was asked for. Call it after selectSamples(), as `ploidy`
// gets one entry per kept sample.
void Reader::chooseField(Field wanted, bool ordinalColumn) {
  field = wanted;
  ordinal = ordinalColumn;
  // Gives 1 for a FORMAT field declared with the expected type, 0 for one not declared, and -1 for
  // one declared with another type. The existence test is needed because the dictionary also holds
  // INFO and FILTER names.
  auto declared = [&](const char* tag, int type) {
    const int id = bcf_hdr_id2int(header, BCF_DT_ID, tag);
    if (id < 0 || !bcf_hdr_idinfo_exists(header, BCF_HL_FMT, id)) return 0;
    return bcf_hdr_id2type(header, BCF_HL_FMT, id) == static_cast<uint32_t>(type) ? 1 : -1;
  };
  auto require = [&](const char* tag, int type) {
    const int state = declared(tag, type);
    if (state == 0) fail(string_snprintf("the header declares no FORMAT field %s, which was asked for", tag));
    if (state < 0) {
      fail(string_snprintf("the header declares FORMAT field %s with a type other than %s", tag,
                           type == BCF_HT_REAL ? "Float" : "String"));
    }
  };
  if (ordinal || field == Field::gt) {
    require("GT", BCF_HT_STR);
  } else if (field == Field::ds) {
    require("DS", BCF_HT_REAL);
  } else if (field == Field::gp) {
    require("GP", BCF_HT_REAL);
  } else {
    const int ds = declared("DS", BCF_HT_REAL), gp = declared("GP", BCF_HT_REAL), gt = declared("GT", BCF_HT_STR);
    // A DS or GP of the wrong type is refused even if another field would do; passing over it
    // would quietly take the dosages from a different source.
    if (ds < 0) require("DS", BCF_HT_REAL);
    if (gp < 0) require("GP", BCF_HT_REAL);
    if (ds <= 0 && gp <= 0 && gt <= 0) fail("the header declares none of the FORMAT fields DS, GP and GT");
  }
  infoKey = -1;
  // The first tag that is declared as a Float INFO field wins, in this order; with none, `infoKey`
  // stays -1 and describe() reports NaN.
  for (const char* tag : {"R2", "DR2", "INFO"}) {
    const int id = bcf_hdr_id2int(header, BCF_DT_ID, tag);
    if (id >= 0 && bcf_hdr_idinfo_exists(header, BCF_HL_INFO, id) &&
        bcf_hdr_id2type(header, BCF_HL_INFO, id) == BCF_HT_REAL) {
      infoKey = id;
      infoTag = tag;
      break;
    }
  }
  // Starts at two copies each; read() overwrites the entries for records whose GT goes through
  // ploidyFromStoredGt.
  ploidy.assign(static_cast<size_t>(keptCount), 2);
}

// Answers at once when the index or an earlier pass gave the number. Otherwise it runs through the
// whole file once and keeps the result.
int64_t Reader::recordCount() {
  if (count >= 0) return count;
  // A second handle, so that the stream of the first stays where it is.
  htsFile* pass = hts_open(path.c_str(), "r");
  bcf_hdr_t* passHeader = pass ? bcf_hdr_read(pass) : nullptr;
  bcf1_t* passRecord = bcf_init();
  int64_t records = 0;
  int status = -1;
  bool interrupted = false;
  if (passHeader && passRecord) {
    int tid;
    hts_pos_t begin, end;
    while (!interrupted) {
      // Text lines are only counted, not parsed, since the header read has already consumed the
      // header lines.
      status = isBcf ? bcf_readrec(pass->fp.bgzf, nullptr, passRecord, &tid, &begin, &end)
                     : hts_getline(pass, KS_SEP_LINE, &pass->line);
      if (status < 0) break;
      // The interrupt is noted rather than passed on, so that the second handle, header and record
      // are released below before anything is thrown.
      try {
        askInterrupt(records);
      } catch (const Error&) {
        interrupted = true;
      }
      ++records;
    }
  }
  if (passRecord) bcf_destroy(passRecord);
  if (passHeader) bcf_hdr_destroy(passHeader);
  if (pass) (void)hts_close(pass);
  if (interrupted) throw Error(Error::Kind::interrupted, path, "", "interrupted");
  // A status of -1 is the ordinary end of the file; anything lower is a read error, and the number
  // reached so far must not be stored as the count.
  if (status < -1 || !passHeader) {
    fail(string_snprintf("the file cannot be read to its end to count its records (stopped after %lld): it is damaged",
                         static_cast<long long>(records)));
  }
  count = records;
  return count;
}

// Asks on the last record of each stride, so with 4096 at counters 4095, 8191 and so on. Shorter
// skips never reach the check and pay only for the remainder.
void Reader::askInterrupt(int64_t records) const {
  if (interruptCheck && records % kInterruptStride == kInterruptStride - 1 && interruptCheck()) {
    throw Error(Error::Kind::interrupted, path, "", "interrupted");
  }
}

// Moves the stream without decoding values. For BCF it overwrites `record`, so describe() no
// longer refers to the row read before.
void Reader::skip(int64_t records) {
  // bcf_readrec writes the record's contig and span, which are not needed.
  int tid;
  hts_pos_t begin, end;
  for (int64_t i = 0; i < records; ++i) {
    const int status = isBcf ? bcf_readrec(file->fp.bgzf, nullptr, record, &tid, &begin, &end)
                             : hts_getline(file, KS_SEP_LINE, &file->line);
    if (status < -1) fail(string_snprintf("record %lld cannot be read: the file is damaged", (long long)next + 1));
    if (status == -1) break;  // past the end: the next read reports it
    // Counted before the interrupt check, which may throw: `next` then still matches the stream,
    // and a later seek can start from it.
    ++next;
    askInterrupt(i);
  }
}

// Take stretches of rows 0-4 and 5-7 with `next` at 2. Row 4 is reached by skipping two records;
// row 6 by jumping to the second stretch, which sets `next` to 5, and skipping one; row 1 by
// jumping back to the first stretch and skipping one.
void Reader::seek(int64_t row) {
  if (row == next) return;
  // Forward within the stretch of the next record: skipping is cheaper than
  // seeking back to the stretch's start.
  auto stretchOf = [&](int64_t r) {
    for (size_t i = 0; i < stretches.size(); ++i) {
      if (r >= stretches[i].first && r < stretches[i].first + stretches[i].count) return static_cast<int>(i);
    }
    return -1;
  };
  const int target = stretchOf(row);
  // Without stretches, skipping is the only way forward. A row past the last also lands here, and
  // skip() then stops at the end of the file.
  if (row > next && (stretches.empty() || target < 0 || target == stretchOf(next))) {
    skip(row - next);
    return;
  }
  if (target >= 0) {
    const Stretch& s = stretches[static_cast<size_t>(target)];
    if (bgzf_seek(hts_get_bgzfp(file), static_cast<int64_t>(s.offset), SEEK_SET) != 0) {
      fail("the index points past the file's data: the index does not describe this file; index it again");
    }
    // Set before the skip, whose length is measured from the stretch's first row and not from
    // where the stream was.
    next = s.first;
    skip(row - next);
    return;
  }
  // No index, or a row past the last: start again from the first record.
  close();
  try {
    openHandle();
    applySelection();
  } catch (...) {
    close();
    throw;
  }
  skip(row);
}

// Decodes the record at `next` into the caller's column and returns false at the end of the file.
// The row is saved first because `next` moves on before most checks, and the messages must name
// this record. `sums` receives the allele totals of the selected samples.
bool Reader::read(double* dosages, int32_t* levels, double naReal, int32_t naLevel, AlleleSums* sums) {
  const int64_t row = next;
  int status;
  if (isBcf) {
    status = bcf_read(file, header, record);
  } else {
    // A text record is read as bcf_read reads it, with one check first: a
    // line that holds a NUL byte is damaged, and htslib's parser overruns
    // its buffers on one while it keeps only some samples.
    status = hts_getline(file, KS_SEP_LINE, &file->line);
    if (status < -1) failUnread(row, "the file cannot be read past this point: its compressed data is damaged");
    if (status >= 0) {
      if (std::memchr(file->line.s, '\0', file->line.l)) {
        ++next;
        failUnread(row, "the record holds a NUL byte: the file is damaged");
      }
      status = vcf_parse(&file->line, header, record) == 0 ? 0 : -2;
    }
  }
  if (status == -1) {
    // A damaged compressed stream can look like a plain end of file, so the stream's error flag
    // decides between the two. Uncompressed text has no such stream to ask.
    const BGZF* stream = isBcf || isBgzf ? hts_get_bgzfp(file) : nullptr;
    if (stream && stream->errcode) failUnread(row, "the file's compressed data is damaged or cut short");
    return false;
  }
  if (status < -1) failRecord(row, "the record cannot be read: it is damaged");
  // htslib can return a record as read and still flag it here, so a good status alone is not
  // enough. The stream is already past this record, hence `next` advances before the throw.
  const int errors = record->errcode;
  ++next;
  if (errors) {
    failRecord(row,
               string_snprintf("the record is damaged (%s)", (errors & BCF_ERR_CTG_UNDEF)   ? "undeclared contig"
                                                             : (errors & BCF_ERR_TAG_UNDEF) ? "undeclared field"
                                                             : (errors & BCF_ERR_NCOLS)     ? "wrong number of columns"
                                                                                        : "htslib's error code set"));
  }
  // Every stride below is a value count divided by `keptCount`, so a record with another number of
  // samples would assign values to the wrong ones.
  if (record->n_sample != static_cast<uint32_t>(keptCount)) {
    failRecord(row, string_snprintf("the record holds %u samples, not the header's %d", record->n_sample, keptCount));
  }
  Destination to;
  to.rowOf = rowOfKept.empty() ? nullptr : rowOfKept.data();
  to.samples = keptCount;
  to.dosages = dosages;
  to.levels = levels;
  to.naReal = naReal;
  to.naLevel = naLevel;
  const Field order[3] = {Field::ds, Field::gp, Field::gt};
  const bool fixed = ordinal || field != Field::automatic;
  Fault fault;
  bool found = false;
  // Tries DS, then GP, then GT and stops at the first that the record holds, so the automatic
  // choice may differ from record to record; `used` keeps which it was. A fixed choice passes over
  // the other two.
  for (const Field f : order) {
    const Field want = ordinal ? Field::gt : field;
    if (fixed && f != want) continue;
    int n;
    // DS stored as floats is read where the record holds it, without the
    // copy that bcf_get_format_float makes; any other form goes through it.
    bool inPlace = false;
    const bcf_fmt_t* stored = f == Field::ds && keptCount > 0 ? bcf_get_fmt(header, record, "DS") : nullptr;
    // Reading in place bypasses htslib's own checks, so the type, the size per sample and the
    // stored length must all fit first; otherwise the loop would run beyond the record's data.
    if (stored && stored->type == BCF_BT_FLOAT && stored->n > 0 && stored->size == 4 * stored->n &&
        stored->p_len >= static_cast<uint32_t>(stored->size) * static_cast<uint32_t>(keptCount) &&
        static_cast<int64_t>(stored->n) * keptCount <= INT32_MAX) {
      n = stored->n * keptCount;
      inPlace = true;
    } else if (f == Field::gt) {
      n = bcf_get_genotypes(header, record, &ints, &intCap);
    } else {
      n = bcf_get_format_float(header, record, f == Field::ds ? "DS" : "GP", &floats, &floatCap);
    }
    if (n == -3 || n == -1) continue;  // not in this record (or not declared, for the automatic choice)
    if (n < 0) failRecord(row, string_snprintf("its %s cannot be read (htslib's code %d)", fieldName(f), n));
    if (keptCount == 0) {
      found = true;
      used = f;
      break;
    }
    // Every sample occupies the same number of slots, padded where it has fewer values: 6 values
    // for 3 samples make a stride of 2. A remainder means the values cannot be split by sample.
    if (n % keptCount != 0 || n == 0) {
      failRecord(row, string_snprintf("its %s holds %d values for %d samples", fieldName(f), n, keptCount));
    }
    const int stride = n / keptCount;
    if (f == Field::ds) {
      Ploidy copies;
      const bcf_fmt_t* gt = bcf_get_fmt(header, record, "GT");
      const int width = gt ? integerWidth(gt->type) : 0;
      // GT matters to DS only for the ploidy, which sets the upper limit: 1 for a haploid sample,
      // 2 for a diploid one. If GT is absent or its layout does not fit, neither pointer is set
      // and two copies are assumed.
      if (width && gt->n > 0 && gt->size == gt->n * width &&
          gt->p_len >= static_cast<uint32_t>(gt->size) * static_cast<uint32_t>(keptCount)) {
        // The common layout, two one-byte entries a sample, is read straight from the record
        // during the dosage pass; any other is first turned into one ploidy per sample.
        if (width == 1 && gt->n == 2) {
          copies.gtPairs = reinterpret_cast<const int8_t*>(gt->p);
        } else {
          ploidyFromStoredGt(gt->p, width, gt->n, keptCount, ploidy.data());
          copies.perSample = ploidy.data();
        }
      }
      fault = dosagesFromDs(inPlace ? static_cast<const void*>(stored->p) : floats, stride, copies, to, sums);
    } else if (f == Field::gp) {
      fault = dosagesFromGp(floats, stride, record->n_allele, to, sums);
    } else if (ordinal) {
      fault = levelsFromGt(ints, stride, to, sums);
    } else {
      fault = dosagesFromGt(ints, stride, to, sums);
    }
    found = true;
    used = f;
    break;
  }
  if (!found) {
    failRecord(row, string_snprintf("the record holds no %s%s", fieldName(ordinal ? Field::gt : field),
                                    fixed ? ", which was asked for" : ""));
  }
  // Rows may already have been written when a fault is found, so after this throw the column's
  // contents must not be used. The fault's sample number counts kept samples, and the header's
  // list has been narrowed the same way, so it finds the right ID.
  if (fault.kind != Fault::Kind::none) {
    const std::string text = string_snprintf(faultText(fault.kind), fault.value, fault.limit);
    failRecord(row, string_snprintf("sample \"%s\": %s; the record is damaged and was not loaded",
                                    header->samples[fault.sample], text.c_str()));
  }
  return true;
}

// Describes the record that read() last delivered, so call it before the next seek. Coordinates
// become 1-based, absent alleles become ".", and a variant without an ID is named CHR:BP:REF:ALT.
void Reader::describe(std::string* snp, std::string* chr, int64_t* bp, std::string* alt, std::string* ref,
                      double* info) {
  // `next` already points behind the record, so its own row is one less.
  if (bcf_unpack(record, BCF_UN_STR) != 0) failRecord(next - 1, "its identifiers cannot be read");
  const char* id = record->d.id;
  if (id && std::strcmp(id, ".") != 0) {
    snp->assign(id);
  } else {
    snp->assign(bcf_seqname_safe(header, record));
    *snp += ':';
    char position[24];
    std::snprintf(position, sizeof position, "%lld", static_cast<long long>(record->pos + 1));
    *snp += position;
    *snp += ':';
    *snp += record->n_allele > 0 ? record->d.allele[0] : ".";
    *snp += ':';
    *snp += record->n_allele > 1 ? record->d.allele[1] : ".";
  }
  chr->assign(bcf_seqname_safe(header, record));
  *bp = record->pos + 1;
  alt->assign(record->n_allele > 1 ? record->d.allele[1] : ".");
  ref->assign(record->n_allele > 0 ? record->d.allele[0] : ".");
  *info = NAN;
  if (infoKey >= 0) {
    const int n = bcf_get_info_float(header, record, infoTag.c_str(), &infoValues, &infoCap);
    // Only the first value is used. htslib's missing and vector-end codes are themselves NaN
    // patterns, so they are tested by their bits and leave the plain NaN set above.
    if (n > 0 && !isMissingFloat(infoValues[0]) && !isVectorEndFloat(infoValues[0])) *info = infoValues[0];
  }
}

}  // namespace vcfio
