// A read-only mapping of a whole file, read as a stream buffer.
#include "bgenio/file_mapping.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>

namespace bgenio {
namespace impl {

namespace {
std::atomic<bool> mapping_allowed{true};
}  // namespace

bool allow_file_mapping(bool allow) { return mapping_allowed.exchange(allow); }

MappedFileBuffer::~MappedFileBuffer() {
    if (m_base) ::munmap(m_base, static_cast<std::size_t>(m_size));
    if (m_fd >= 0) ::close(m_fd);
}

int64_t MappedFileBuffer::current_size() const {
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool MappedFileBuffer::read_at(uint64_t at, uint64_t n, uint8_t* out) const {
    while (n > 0) {
        const std::size_t step = n < (uint64_t(1) << 30) ? static_cast<std::size_t>(n) : std::size_t(1) << 30;
        const ssize_t got = ::pread(m_fd, out, step, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        at += static_cast<uint64_t>(got);
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

bool MappedFileBuffer::map(const std::string& filename, uint64_t expected_size, uint64_t position) {
    if (m_base || !mapping_allowed.load(std::memory_order_relaxed) || expected_size == 0 || position > expected_size ||
        expected_size > static_cast<uint64_t>(std::numeric_limits<std::size_t>::max()) ||
        expected_size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    // O_NONBLOCK: a path replaced by a FIFO since it was checked must not block here.
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    void* base = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == expected_size) {
        base = ::mmap(nullptr, static_cast<std::size_t>(expected_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    if (base == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    m_fd = fd;  // kept: for the size checks and the reads that bypass the mapping
    m_base = static_cast<char*>(base);
    m_size = expected_size;
    setg(m_base, m_base + position, m_base + m_size);
    return true;
}

void MappedFileBuffer::release_window() {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only: the partial page at the end may hold what is read next.
    const uint64_t begin = m_window_begin / page * page, end = m_window_end / page * page;
    // Only advice: should it fail, the pages simply stay mapped.
    if (end > begin) (void)::madvise(m_base + begin, static_cast<std::size_t>(end - begin), MADV_DONTNEED);
    m_window_begin = UINT64_MAX;
    m_window_end = 0;
    m_window_bytes = 0;
}

MappedFileBuffer::pos_type MappedFileBuffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                     std::ios_base::openmode which) {
    if (!m_base || !(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type from = 0;
    if (dir == std::ios_base::cur)
        from = gptr() - m_base;
    else if (dir == std::ios_base::end)
        from = static_cast<off_type>(m_size);
    // Checked without forming a position outside [0, size].
    if (offset < -from || offset > static_cast<off_type>(m_size) - from) return pos_type(off_type(-1));
    setg(m_base, m_base + (from + offset), m_base + m_size);
    return pos_type(from + offset);
}

MappedFileBuffer::pos_type MappedFileBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

std::streamsize MappedFileBuffer::showmanyc() {
    // -1: nothing more will come once the mapped bytes are read.
    return gptr() < egptr() ? static_cast<std::streamsize>(egptr() - gptr()) : -1;
}

}  // namespace impl
}  // namespace bgenio
