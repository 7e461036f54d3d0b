// Helpers of the record-decoding tests: aligned buffers, sample selections,
// plain per-entry views of packed arrays, a reader file that counts seeks and
// reads (and can fail a read on demand, part-way), and an exact-size record buffer so that the
// sanitizer build catches any read past a record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pgenio/pgenio_internal.h"
#include "pgenio/pgenio_bits.h"

namespace decodetest {

// Zeroed 64-byte-aligned words, sized in whole cache lines.
class AlignedWords {
 public:
  explicit AlignedWords(uint64_t word_ct = 0) { Resize(word_ct); }
  void Resize(uint64_t word_ct) {
    const uint64_t bytes = ((word_ct * 8 + 63) / 64 + 1) * 64;
    words_.reset(static_cast<uint64_t*>(std::aligned_alloc(64, bytes)));
    memset(words_.get(), 0, bytes);
  }
  uint64_t* get() const { return words_.get(); }
  uint64_t& operator[](uint64_t i) const { return words_.get()[i]; }

 private:
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t, Free> words_;
};

inline uint64_t GenovecWords(uint32_t entry_ct) { return (entry_ct + 63) / 64 * 2; }
inline uint64_t BitarrWords(uint32_t bit_ct) { return (bit_ct + 127) / 128 * 2; }

// A selection triple built from per-sample flags.
struct Selection {
  AlignedWords subset;
  std::vector<uint32_t> cumulative;
  std::vector<uint32_t> raw_indices;
  uint32_t ct = 0;
  uint32_t raw_ct = 0;

  static Selection From(const std::vector<bool>& keep) {
    Selection s;
    s.raw_ct = static_cast<uint32_t>(keep.size());
    s.subset.Resize(BitarrWords(s.raw_ct));
    for (uint32_t i = 0; i != s.raw_ct; ++i) {
      if (keep[i]) {
        pgenio::SetBit(i, s.subset.get());
        s.raw_indices.push_back(i);
      }
    }
    s.ct = static_cast<uint32_t>(s.raw_indices.size());
    const uint32_t word_ct = (s.raw_ct + 63) / 64;
    uint32_t total = 0;
    for (uint32_t w = 0; w != word_ct; ++w) {
      s.cumulative.push_back(total);
      total += pgenio::PopcountWord(s.subset[w]);
    }
    return s;
  }
  static Selection All(uint32_t n) { return From(std::vector<bool>(n, true)); }
  // Each sample kept with probability p (at least one sample kept).
  static Selection Random(uint32_t n, double p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution keep_one(p);
    std::vector<bool> keep(n);
    for (uint32_t i = 0; i != n; ++i) keep[i] = keep_one(rng);
    keep[rng() % n] = true;
    return From(keep);
  }
  static Selection Single(uint32_t n, uint32_t idx) {
    std::vector<bool> keep(n, false);
    keep[idx] = true;
    return From(keep);
  }
  template <typename T>
  std::vector<T> Pick(const std::vector<T>& raw) const {
    std::vector<T> out;
    for (uint32_t i : raw_indices) out.push_back(raw[i]);
    return out;
  }
};

inline std::vector<uint8_t> GenovecEntries(const uint64_t* genovec, uint32_t ct) {
  std::vector<uint8_t> out(ct);
  for (uint32_t i = 0; i != ct; ++i) out[i] = static_cast<uint8_t>(pgenio::GetQuaterarrEntry(genovec, i));
  return out;
}

inline std::vector<bool> BitarrEntries(const uint64_t* bitarr, uint32_t ct) {
  std::vector<bool> out(ct);
  for (uint32_t i = 0; i != ct; ++i) out[i] = pgenio::IsSet(bitarr, i);
  return out;
}

// Replaces a reader's file by an unbuffered stream over it that counts seeks
// and bytes read, and fails the next read when asked. Closing the stream
// (CleanupPgr) closes the file beneath.
class CountingFile {
 public:
  explicit CountingFile(pgenio::PgenReaderStruct* pgrp) : inner_(pgrp->file) {
    cookie_io_functions_t io{};
    io.read = &CountingFile::Read;
    io.seek = &CountingFile::Seek;
    io.close = &CountingFile::Close;
    FILE* wrapped = fopencookie(this, "rb", io);
    EXPECT_NE(wrapped, nullptr);
    setvbuf(wrapped, nullptr, _IONBF, 0);
    pgrp->file = wrapped;
  }
  uint32_t seeks = 0;
  uint64_t bytes_read = 0;
  // The next read gets byte_ct bytes and then the end of the file (the
  // stream is unbuffered, so it asks for one byte per call).
  void FailAfter(uint32_t byte_ct) { fail_countdown_ = byte_ct + 1; }
  void Reset() {
    seeks = 0;
    bytes_read = 0;
  }

 private:
  static ssize_t Read(void* cookie, char* buf, size_t size) {
    CountingFile* self = static_cast<CountingFile*>(cookie);
    // A failing read delivers a few bytes (moving the file) and then reports
    // the end of the file, as a file cut short would.
    if (self->fail_countdown_ && --self->fail_countdown_ == 0) return 0;
    const size_t got = fread(buf, 1, size, self->inner_);
    self->bytes_read += got;
    return static_cast<ssize_t>(got);
  }
  static int Seek(void* cookie, off64_t* offset, int whence) {
    CountingFile* self = static_cast<CountingFile*>(cookie);
    ++self->seeks;
    if (fseeko(self->inner_, *offset, whence)) return -1;
    *offset = ftello(self->inner_);
    return 0;
  }
  static int Close(void* cookie) { return fclose(static_cast<CountingFile*>(cookie)->inner_); }

  FILE* inner_;
  uint32_t fail_countdown_ = 0;
};

// Points the reader's record buffer at a heap block of exactly `bytes` bytes,
// so that reading past the longest record is a heap overflow the sanitizers
// report. The arena's own record buffer stays allocated but unused.
class ExactRecordBuf {
 public:
  ExactRecordBuf(pgenio::PgenReaderStruct* pgrp, uint64_t bytes) : buf_(new unsigned char[bytes ? bytes : 1]) {
    pgrp->record_buf = buf_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> buf_;
};

}  // namespace decodetest
