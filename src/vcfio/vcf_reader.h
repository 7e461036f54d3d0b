// Reading VCF and BCF files record by record through htslib, for the "vcf"
// provider: opening with the checks that name what is wrong with a file,
// choosing samples (htslib then parses only those), rows counted and found
// through the .csi/.tbi index where there is one, and each record's values
// turned into a column by the rules of vcf_values.h. Free of R. Every
// failure is a vcfio::Error (vcf_error.h); the reader prints nothing.
//
// Buffers are sized while opening and by htslib's bcf_get_* calls, which
// reuse their buffer from record to record: reading in order allocates only
// when a record is wider than every one before it.
#ifndef TARVEX_VCFIO_READER_H
#define TARVEX_VCFIO_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "vcfio/vcf_values.h"

// htslib's handles, declared as htslib declares them.
struct htsFile;
struct bcf_hdr_t;
struct bcf1_t;

namespace vcfio {

// Which FORMAT field fills a numeric column: the first of DS, GP, GT that a
// record holds, or one of them for every record.
enum class Field { automatic, ds, gp, gt };

// "DS", "GP", "GT", or "DS, GP or GT" for Field::automatic.
const char* fieldName(Field field);

class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens `path` and reads its header. The file must be a regular file
  // holding a VCF (plain, gzip or BGZF) or a BCF; a BGZF file must end with
  // BGZF's end-of-file block (one without it was cut short). An index
  // `path`.csi (or, for VCF, `path`.tbi) is used when present; one older
  // than the file is refused. `threads` > 1 gives htslib that many threads
  // to decompress BGZF blocks with. Throws vcfio::Error; the reader is then
  // closed.
  void open(const std::string& path, int threads);
  void close();
  bool isOpen() const { return file != nullptr; }

  // The header's sample IDs, in file order.
  const std::vector<std::string>& sampleIds() const { return ids; }

  // Chooses the samples that fill the column: `rowOfFileSample` holds, per
  // file sample, its row or -1; empty means every sample to its own row.
  // Samples that fill no row are dropped from htslib's parsing. Call once,
  // after open and before reading.
  void selectSamples(const std::vector<int32_t>& rowOfFileSample);

  // Fixes what a record loads: dosages by `field` into a numeric column, or
  // levels from GT (`ordinal`, field automatic or GT). Throws when the
  // header does not declare the field (DS and GP as Float), or declares
  // none of DS, GP and GT.
  void chooseField(Field field, bool ordinal);

  // The file's records: from the index's per-contig counts when it has
  // them (without reading any record), otherwise from one pass over the
  // file through a second handle, done at the first call.
  int64_t recordCount();

  // Makes `row` (counted from 0) the next record read: nothing when it is
  // already next; forward within the same stretch of file by skipping
  // records; otherwise through the index, or by reopening and skipping
  // when there is none.
  void seek(int64_t row);
  int64_t nextRecord() const { return next; }

  // Reads the next record and writes its values into `dosages` or `levels`
  // (rowCount of them, through the sample selection); the sums give the
  // allele frequency. Returns false at the end of the file, having written
  // nothing. Throws for a record that cannot be read or whose values are
  // out of range, naming the variant and the sample; the stream then stands
  // after that record.
  bool read(double* dosages, int32_t* levels, double naReal, int32_t naLevel, AlleleSums* sums);

  // The record last read: "ID", or CHR:POS:REF:ALT when its ID is "."; the
  // contig; the 1-based position; the first ALT ("." when there is none)
  // and REF; the imputation quality from INFO R2, DR2 or INFO (NaN when the
  // header declares none or the record holds none).
  void describe(std::string* snp, std::string* chr, int64_t* bp, std::string* alt, std::string* ref, double* info);

  // A check that a long pass over records (the count without an index, a
  // skip) asks every few thousand records; when it returns true the pass
  // ends with an Error of kind interrupted. Null: never asked.
  void setInterruptCheck(bool (*check)()) { interruptCheck = check; }

  // Times the file was opened since open(): 1, and one more for every jump
  // that had to start again from the first record.
  int openings() const { return handles; }

  // Which of the three fields filled the last record read.
  Field lastField() const { return used; }

 private:
  // The records of one contig: where the first starts (a BGZF virtual
  // offset), its row and how many there are.
  struct Stretch {
    uint64_t offset;
    int64_t first;
    int64_t count;
  };
  void openHandle();
  void applySelection();
  void readIndex();
  void skip(int64_t count);
  // Throws the interrupted Error when the check asks to stop; asked once
  // every kInterruptStride records.
  void askInterrupt(int64_t records) const;
  [[noreturn]] void fail(const std::string& reason) const;
  // Names the record (`row` counted from 0) by its variant where its
  // identifiers were read, else by its number.
  [[noreturn]] void failRecord(int64_t row, const std::string& reason) const;
  // Names it by its number alone: what the record holds is not its own.
  [[noreturn]] void failUnread(int64_t row, const std::string& reason) const;
  std::string variantName() const;

  std::string path;
  std::string indexPath;
  int threads = 1;
  int handles = 0;
  bool (*interruptCheck)() = nullptr;
  htsFile* file = nullptr;
  bcf_hdr_t* header = nullptr;
  bcf1_t* record = nullptr;
  bool isBcf = false;
  bool isBgzf = false;
  std::vector<std::string> ids;

  // Selection: the kept samples' IDs for htslib ("" when every sample is
  // parsed), and per sample htslib keeps, its row (empty: sample k, row k).
  std::string keptList;
  std::vector<int32_t> rowOfKept;
  int keptCount = 0;

  Field field = Field::automatic;
  bool ordinal = false;
  int infoKey = -1;     // header id of the INFO quality field, or -1
  std::string infoTag;  // its name
  Field used = Field::automatic;

  // Index: the stretches in file order and whether it gave counts.
  std::vector<Stretch> stretches;
  bool indexCounts = false;
  int64_t count = -1;
  int64_t next = 0;

  // htslib's reusable buffers.
  float* floats = nullptr;
  int floatCap = 0;
  int32_t* ints = nullptr;
  int intCap = 0;
  float* infoValues = nullptr;
  int infoCap = 0;
  std::vector<uint8_t> ploidy;
};

}  // namespace vcfio

#endif
