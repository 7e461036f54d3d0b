// A whole regular file mapped read-only into memory and read as a stream
// buffer, so that a View's uncompressed genotype data blocks are decoded
// where they lie instead of being copied out of the file first. The file
// stays open beside the mapping: its size can be checked before mapped bytes
// are touched (a file cut shorter than its mapping turns a read of the lost
// pages into SIGBUS), and bytes that are copied anyway are read from the file.
#ifndef BGENIO_FILE_MAPPING_HPP
#define BGENIO_FILE_MAPPING_HPP

#include <cstdint>
#include <streambuf>
#include <string>

namespace bgenio {
namespace impl {

// The stream buffer over a mapping: reads copy out of the mapped bytes, seeks
// move the read position within them (no system call), and the end of the
// file is the end of the data. Not copyable; unmaps on destruction.
class MappedFileBuffer : public std::streambuf {
public:
    MappedFileBuffer() = default;
    MappedFileBuffer(const MappedFileBuffer&) = delete;
    MappedFileBuffer& operator=(const MappedFileBuffer&) = delete;
    ~MappedFileBuffer() override;

    // Maps `filename` when it is a regular file of exactly `expected_size`
    // bytes, more than zero, and places the read position at `position` (at
    // most expected_size). Returns false, with nothing mapped, when the file
    // cannot be opened or mapped or its size is another, or mapping is not
    // allowed (allow_file_mapping): the caller then keeps reading through its
    // own stream.
    [[nodiscard]] bool map(const std::string& filename, uint64_t expected_size, uint64_t position);
    bool mapped() const { return m_base != nullptr; }
    // Bytes mapped: the file's size at mapping.
    uint64_t size() const { return m_size; }
    // The file's size now (fstat on the open file), or -1 with errno set
    // when it cannot be learned. One system call; no allocation.
    [[nodiscard]] int64_t current_size() const;
    // Reads `n` bytes at offset `at` from the file itself, not through the
    // mapping, into `out` (pread): a file cut short meanwhile gives false,
    // never a signal. False, with errno set, on a read error.
    [[nodiscard]] bool read_at(uint64_t at, uint64_t n, uint8_t* out) const;
    // The read position's offset in the file.
    uint64_t position() const { return static_cast<uint64_t>(gptr() - m_base); }

    // The bytes from the read position to the end of the file.
    const uint8_t* next() const { return reinterpret_cast<const uint8_t*>(gptr()); }
    uint64_t remaining() const { return static_cast<uint64_t>(egptr() - gptr()); }
    // Moves the read position n bytes on, over bytes the caller reads from
    // next(); n must be at most remaining().
    void skip(uint64_t n) {
        const uint64_t at = static_cast<uint64_t>(gptr() - m_base);
        // Reading on in file order, the bytes since the last skip (a
        // variant's identifying data) count as well.
        const bool follows = m_window_bytes && at >= m_window_end && at - m_window_end <= e_FollowBytes;
        m_window_bytes += follows ? at + n - m_window_end : n;
        m_window_begin = at < m_window_begin ? at : m_window_begin;
        m_window_end = at + n > m_window_end ? at + n : m_window_end;
        setg(eback(), gptr() + n, egptr());
    }
    // Unmaps the pages of the bytes skipped over since the last release once
    // they add up to a few MiB, so that a scan of a large file does not grow
    // the process's resident memory by all of it: the pages stay in the page
    // cache, and a later read maps them again. Call while no pointer from
    // next() is in use.
    void release_skipped() {
        if (m_window_bytes > e_ReleaseStep) release_window();
    }

    // Implementation details follow.
protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::streamsize showmanyc() override;

private:
    // Bytes skipped between two releases: 1 MiB.
    static const uint64_t e_ReleaseStep = uint64_t(1) << 20;
    // A skip this close after the last one continues it (64 KiB, more than
    // identifying data takes but for freak allele lengths).
    static const uint64_t e_FollowBytes = uint64_t(64) << 10;
    void release_window();

    char* m_base = nullptr;
    uint64_t m_size = 0;
    int m_fd = -1;
    // The offsets skipped over since the last release lie in [begin, end).
    uint64_t m_window_begin = UINT64_MAX;
    uint64_t m_window_end = 0;
    uint64_t m_window_bytes = 0;
};

// Whether Views opened from now on map their files (the default) or read
// through their stream only; returns the previous setting. For tests, which
// run both ways.
bool allow_file_mapping(bool allow);

}  // namespace impl
}  // namespace bgenio

#endif
