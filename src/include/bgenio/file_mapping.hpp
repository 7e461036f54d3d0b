// A whole regular file mapped read-only into memory and read as a stream
// buffer, so that a View's genotype data blocks are decoded where they lie
// instead of being copied out of the file first.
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

    // The bytes from the read position to the end of the file.
    const uint8_t* next() const { return reinterpret_cast<const uint8_t*>(gptr()); }
    uint64_t remaining() const { return static_cast<uint64_t>(egptr() - gptr()); }
    // Moves the read position n bytes on; n must be at most remaining().
    void skip(uint64_t n) { setg(eback(), gptr() + n, egptr()); }

    // Implementation details follow.
protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    std::streamsize showmanyc() override;

private:
    char* m_base = nullptr;
    uint64_t m_size = 0;
};

// Whether Views opened from now on map their files (the default) or read
// through their stream only; returns the previous setting. For tests, which
// run both ways.
bool allow_file_mapping(bool allow);

}  // namespace impl
}  // namespace bgenio

#endif
