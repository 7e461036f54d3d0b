#include "pgen/companion_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/cpu.h"

#if defined(TARVEX_CPU_X86)
#include <immintrin.h>
#endif

#include <type_traits>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "frame/provider_error.h"

namespace {

// Bytes between two questions to the interrupt callback: a millisecond or so.
const size_t kInterruptBytes = size_t(1) << 20;

// The UTF-8 encoding of U+FEFF, which some editors write at the start of a file.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
const size_t kByteOrderMarkBytes = 3;

// Bytes looked at per step of the line search: one bit of a word each.
const size_t kBlockBytes = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The bits below bit i of a 64-bit word (i up to 64).
uint64_t BitsBelow(size_t i) { return i >= 64 ? ~uint64_t(0) : (uint64_t(1) << i) - 1; }

// The paths of the line search, from none to the most processor features:
// byte by byte; SSE2 compares; AVX2 compares with the POPCNT instruction.
enum ScanLevel { kScanPortable, kScanSse2, kScanAvx2 };

// One bit per byte of the 64 bytes at p.
struct BlockBits {
  uint64_t delimiters;  // a space, tab, LF or CR
  uint64_t ends;        // an LF or CR
  uint64_t crs;         // a CR
};

BlockBits ClassifyPortable(const char* p) {
  BlockBits bits{0, 0, 0};
  for (size_t k = 0; k < kBlockBytes; ++k) {
    const bool cr = p[k] == '\r', end = cr || p[k] == '\n';
    bits.crs |= static_cast<uint64_t>(cr) << k;
    bits.ends |= static_cast<uint64_t>(end) << k;
    bits.delimiters |= static_cast<uint64_t>(end || IsSpace(p[k])) << k;
  }
  return bits;
}

#if defined(TARVEX_CPU_X86)
BlockBits ClassifySse2(const char* p) {
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  BlockBits bits{0, 0, 0};
  for (size_t k = 0; k < kBlockBytes; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i isCr = _mm_cmpeq_epi8(v, cr);
    const __m128i end = _mm_or_si128(_mm_cmpeq_epi8(v, lf), isCr);
    const __m128i delimiter = _mm_or_si128(end, _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)));
    bits.delimiters |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(delimiter))) << k;
    bits.ends |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(end))) << k;
    bits.crs |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(isCr))) << k;
  }
  return bits;
}

__attribute__((target("avx2"))) BlockBits ClassifyAvx2(const char* p) {
  const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  BlockBits bits{0, 0, 0};
  for (size_t k = 0; k < kBlockBytes; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
    const __m256i isCr = _mm256_cmpeq_epi8(v, cr);
    const __m256i end = _mm256_or_si256(_mm256_cmpeq_epi8(v, lf), isCr);
    const __m256i delimiter =
        _mm256_or_si256(end, _mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab)));
    bits.delimiters |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(delimiter))) << k;
    bits.ends |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(end))) << k;
    bits.crs |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(isCr))) << k;
  }
  return bits;
}
#endif

template <int Level>
BlockBits Classify(const char* p) {
#if defined(TARVEX_CPU_X86)
  if (Level == kScanAvx2) return ClassifyAvx2(p);
  if (Level == kScanSse2) return ClassifySse2(p);
#endif
  return ClassifyPortable(p);
}

// Set bits of a word. Below the AVX2 level, counted in registers: the
// builtin is a library call on processors the build does not assume to
// count bits.
template <int Level>
uint64_t Popcount(uint64_t x) {
  if (Level == kScanAvx2) return static_cast<uint64_t>(__builtin_popcountll(x));
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (x * 0x0101010101010101ULL) >> 56;
}

#if defined(TARVEX_CPU_X86)
// body at the AVX2 level, compiled for AVX2 and POPCNT with the line search
// inlined into it, so that the whole loop uses them.
template <typename Body>
__attribute__((target("avx2,bmi,bmi2,popcnt"), flatten)) auto RunAvx2(Body& body) {
  return body(std::integral_constant<int, kScanAvx2>());
}
#endif

// body(level), where level is a std::integral_constant naming the path that
// CpuFeatures() allows.
template <typename Body>
auto AtBestScanLevel(Body&& body) {
#if defined(TARVEX_CPU_X86)
  if (util::HasCpuFeatures(util::kCpuAvx2 | util::kCpuBmi2)) return RunAvx2(body);
  if (util::HasCpuFeatures(util::kCpuSse2)) return body(std::integral_constant<int, kScanSse2>());
#endif
  return body(std::integral_constant<int, kScanPortable>());
}

// A nonblank line of a text: [start, end) of base without its line end, its
// number and its number of fields.
struct Line {
  const char* base;
  size_t start, end;
  uint64_t lineNo;
  uint64_t fieldCount;

  // Field k (< fieldCount), as an offset and a length.
  void field(uint64_t k, size_t* from, size_t* len) const {
    size_t i = start;
    for (uint64_t f = 0;; ++f) {
      while (i < end && IsSpace(base[i])) ++i;
      const size_t first = i;
      while (i < end && !IsSpace(base[i])) ++i;
      if (f == k) {
        *from = first;
        *len = i - first;
        return;
      }
    }
  }
  // Whether the line begins with `prefix`.
  bool startsWith(const char* prefix) const {
    const size_t n = std::strlen(prefix);
    return end - start >= n && std::memcmp(base + start, prefix, n) == 0;
  }
  // The first field k that is `word` once a leading '#' is set aside (a
  // header line's names), or fieldCount when none is.
  uint64_t headerColumn(const char* word) const {
    const size_t n = std::strlen(word);
    for (uint64_t k = 0; k < fieldCount; ++k) {
      size_t from, len;
      field(k, &from, &len);
      if (k == 0 && len && base[from] == '#') ++from, --len;
      if (len == n && std::memcmp(base + from, word, n) == 0) return k;
    }
    return fieldCount;
  }
};

// Calls onLine(const Line&) for each nonblank line of the text, in order.
// The lines and their fields are found 64 bytes at a time so that each byte
// is looked at once however long the lines are; the state lives in locals,
// which stay in registers. Lines end in LF, CRLF or a lone CR; a mark at the
// start is skipped. Asks the interrupt callback every kInterruptBytes of
// text. onLine may overwrite the bytes before the end of the line it is
// handed.
template <int Level, typename OnLine>
void ForEachLine(const CompanionText& file, const char* base, size_t size, OnLine&& onLine) {
  size_t lineStart = 0;  // where the line being read starts
  if (size >= kByteOrderMarkBytes && std::memcmp(base, kByteOrderMark, kByteOrderMarkBytes) == 0) {
    lineStart = kByteOrderMarkBytes;
  }
  uint64_t lastDelimiter = 1;       // whether the byte before the block is a delimiter
  uint64_t counted = 0;             // field starts before the block
  uint64_t countedAtLineStart = 0;  // field starts before the line being read
  uint64_t lineNo = 0;
  size_t lastEnd = 0;  // the last line end, and whether it was a CR
  bool lastEndCr = false;
  for (size_t block = 0; block < size; block += kBlockBytes) {
    if (block % kInterruptBytes == 0 && block && file.interrupted && file.interrupted()) {
      throwFormatted(LoadDataUnclassified, "%s: interrupted while reading %s", file.sourceName, file.path.c_str());
    }
    BlockBits bits;
    if (size - block >= kBlockBytes) {
      bits = Classify<Level>(base + block);
    } else {
      // The last, partial block is looked at through a copy, its end as
      // spaces: nothing past the text is read.
      char tail[kBlockBytes];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, base + block, size - block);
      bits = Classify<Level>(tail);
    }
    if (block == 0) bits.delimiters |= BitsBelow(lineStart);  // the mark counts as spaces
    // A field starts where a delimiter (or the text's start) is followed by another byte.
    const uint64_t fieldStarts = ~bits.delimiters & ((bits.delimiters << 1) | (block == 0 ? 1 : lastDelimiter));
    lastDelimiter = bits.delimiters >> 63;
    for (uint64_t ends = bits.ends; ends; ends &= ends - 1) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctzll(ends));
      const size_t e = block + bit;
      // Field starts before the line end, less those before the line's start.
      const uint64_t before = counted + Popcount<Level>(fieldStarts & ((uint64_t(1) << bit) - 1));
      const uint64_t fieldCount = before - countedAtLineStart;
      countedAtLineStart = before;
      const bool cr = (bits.crs >> bit) & 1;
      if (lastEndCr && e == lastEnd + 1 && !cr) {  // the LF of a CRLF ends no line of its own
        lastEndCr = false;
        lastEnd = e;
        lineStart = e + 1;
        continue;
      }
      lastEndCr = cr;
      lastEnd = e;
      ++lineNo;
      if (fieldCount) onLine(Line{base, lineStart, e, lineNo, fieldCount});
      lineStart = e + 1;
    }
    counted += Popcount<Level>(fieldStarts);
  }
  if (lineStart < size) {  // a last line without its line end
    ++lineNo;
    const uint64_t fieldCount = counted - countedAtLineStart;
    if (fieldCount) onLine(Line{base, lineStart, size, lineNo, fieldCount});
  }
}

// About how many lines a text holds, from its first MiB: room to reserve
// without a pass over the whole text. A later stretch of shorter lines only
// makes the table grow as usual.
uint64_t EstimateLines(const char* text, size_t size) {
  const size_t sample = size < (size_t(1) << 20) ? size : (size_t(1) << 20);
  uint64_t ends = 1;
  for (const char *p = text, *end = p + sample;
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p) {
    ++ends;
  }
  return sample ? ends * (size / sample) + ends : 1;
}

// Moves bytes [from, to) down to offset `at` (at <= from) and returns the
// offset after them; bytes already in place are left alone.
size_t MoveDown(char* bytes, size_t at, size_t from, size_t to) {
  if (at != from) std::memmove(bytes + at, bytes + from, to - from);
  return at + (to - from);
}

}  // namespace

std::vector<std::string> ParseSampleIds(const CompanionText& file, const char* text, size_t size) {
  std::vector<std::string> ids;
  uint64_t iidColumn = 1;  // .fam order: FID IID ...
  bool inHeader = true;    // header and comment lines come before the first sample
  AtBestScanLevel([&](auto level) {
    ForEachLine<decltype(level)::value>(file, text, size, [&](const Line& lines) {
      if (inHeader && text[lines.start] == '#') {
        if (lines.startsWith("#FID") || lines.startsWith("#IID")) {
          iidColumn = lines.headerColumn("IID");
          if (iidColumn == lines.fieldCount) {
            throwFormatted(LoadDataFileError, "%s: the header of %s names no IID column", file.sourceName,
                           file.path.c_str());
          }
          inHeader = false;
        }
        return;
      }
      inHeader = false;
      if (lines.fieldCount <= iidColumn) {
        throwFormatted(LoadDataFileError, "%s: line %llu of %s has no IID (column %u)", file.sourceName,
                       static_cast<unsigned long long>(lines.lineNo), file.path.c_str(),
                       static_cast<unsigned>(iidColumn + 1));
      }
      size_t from, len;
      lines.field(iidColumn, &from, &len);
      ids.emplace_back(text + from, len);
    });
  });
  return ids;
}

uint64_t CountSampleLines(const CompanionText& file, const char* text, size_t size) {
  return AtBestScanLevel([&](auto level) {
    uint64_t count = 0;
    ForEachLine<decltype(level)::value>(file, text, size, [&](const Line&) { ++count; });
    return count;
  });
}

void VariantTable::parse(const CompanionText& file, CompanionBytes input) {
  // Each variant line is kept up to its last needed column, gathered at the
  // front of the input itself: a line only ever moves to before where it
  // stood, and the table needs no second buffer of the file's size. A whole
  // line is kept with its line end, so that lines that follow each other
  // stay one stretch, moved once (a .bim, whose lines are kept whole, does
  // not move at all).
  starts.clear();
  starts.reserve(EstimateLines(input.data.get(), input.size) + 1);
  starts.push_back(0);
  char* const bytes = input.data.get();
  size_t written = 0;             // bytes of the table before the stretch
  size_t stretch = 0, reach = 0;  // the stretch of kept lines not yet moved: [stretch, reach) of the input
  // Column of SNP, CHR, BP, A1, A2; .bim order unless a header says otherwise.
  const uint64_t bimColumns[kFieldCt] = {1, 0, 3, 4, 5};
  std::copy(bimColumns, bimColumns + kFieldCt, column);
  uint64_t needed = 6;  // fields a variant line must have
  bool inHeader = true;
  AtBestScanLevel([&](auto level) {
    ForEachLine<decltype(level)::value>(file, bytes, input.size, [&](const Line& lines) {
      if (inHeader && bytes[lines.start] == '#') {
        if (lines.startsWith("#CHROM")) {
          const char* names[kFieldCt] = {"ID", "CHROM", "POS", "ALT", "REF"};
          needed = 0;
          for (int f = 0; f < kFieldCt; ++f) {
            column[f] = lines.headerColumn(names[f]);
            if (column[f] == lines.fieldCount) {
              throwFormatted(LoadDataFileError, "%s: the header of %s names no %s column", file.sourceName,
                             file.path.c_str(), names[f]);
            }
            if (column[f] + 1 > needed) needed = column[f] + 1;
          }
          inHeader = false;
        } else if (!lines.startsWith("##")) {
          throwFormatted(LoadDataFileError, "%s: line %llu of %s is neither a \"##\" line nor the \"#CHROM\" header",
                         file.sourceName, static_cast<unsigned long long>(lines.lineNo), file.path.c_str());
        }
        return;
      }
      inHeader = false;
      if (lines.fieldCount < needed) {
        int f = 0;  // the first of the variant's columns that the line lacks
        while (column[f] < lines.fieldCount) ++f;
        throwFormatted(LoadDataFileError, "%s: line %llu of %s has %u columns; the variant's columns need %u",
                       file.sourceName, static_cast<unsigned long long>(lines.lineNo), file.path.c_str(),
                       static_cast<unsigned>(lines.fieldCount), static_cast<unsigned>(column[f] + 1));
      }
      size_t keep = lines.end < input.size ? lines.end + 1 : lines.end;
      if (lines.fieldCount > needed) {  // the columns after the last needed one (a .pvar's INFO) go
        size_t from, len;
        lines.field(needed - 1, &from, &len);
        keep = from + len;
      }
      if (lines.start != reach) {  // a gap: the stretch so far moves to its place
        written = MoveDown(bytes, written, stretch, reach);
        stretch = lines.start;
      }
      reach = keep;
      starts.push_back(written + (reach - stretch));
    });
  });
  written = MoveDown(bytes, written, stretch, reach);
  // A .pvar with long INFO columns keeps a small share of its bytes: give the rest back.
  if (written < input.size / 2) input = CompanionBytes::copy(bytes, written);
  input.size = written;
  text = std::move(input);
}

void VariantTable::assign(uint64_t v, Field f, std::string& out) const {
  const char* p = text.data.get() + starts[v];
  const char* const end = text.data.get() + starts[v + 1];
  // A kept line may end in its line end.
  auto blank = [](char c) { return IsSpace(c) || c == '\n' || c == '\r'; };
  for (uint64_t k = 0;; ++k) {
    while (p < end && blank(*p)) ++p;
    const char* first = p;
    while (p < end && !blank(*p)) ++p;
    if (k == column[f]) {
      // A .pvar's ALT may list several alleles; A1 is the first.
      const void* comma = f == kA1 ? std::memchr(first, ',', static_cast<size_t>(p - first)) : nullptr;
      out.assign(first, comma ? static_cast<const char*>(comma) : p);
      return;
    }
  }
}

void RequireRegularFile(const char* sourceName, const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throwFormatted(LoadDataFileError, "%s: %s is not a regular file", sourceName, path.c_str());
  }
}

CompanionBytes CompanionBytes::copy(const char* data, size_t size) {
  CompanionBytes bytes;
  bytes.data.reset(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.data.get(), data, size);
  bytes.size = size;
  return bytes;
}

CompanionBytes ReadCompanionFile(const char* sourceName, const std::string& path) {
  RequireRegularFile(sourceName, path);
  // O_NONBLOCK: a path replaced by a FIFO since the check must not block here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throwFormatted(LoadDataFileError, "%s: cannot open %s: %s", sourceName, path.c_str(), std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throwFormatted(LoadDataFileError, "%s: %s is not a regular file", sourceName, path.c_str());
  }
  // Sized from the length at opening and not cleared first: every byte kept is read.
  size_t room = static_cast<size_t>(st.st_size) + 1;  // one more, to see the end without a second buffer
  CompanionBytes bytes;
  bytes.data.reset(new char[room]);
  for (;;) {
    if (bytes.size == room) {  // the file grew since: read it to its end all the same
      std::unique_ptr<char[]> wider(new char[room * 2]);
      std::memcpy(wider.get(), bytes.data.get(), bytes.size);
      bytes.data.swap(wider);
      room *= 2;
    }
    const ssize_t got = ::read(fd, bytes.data.get() + bytes.size, room - bytes.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      throwFormatted(LoadDataFileError, "%s: cannot read %s: %s", sourceName, path.c_str(), std::strerror(err));
    }
    if (got == 0) break;
    bytes.size += static_cast<size_t>(got);
  }
  ::close(fd);
  return bytes;
}
