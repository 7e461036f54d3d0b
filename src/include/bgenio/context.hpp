// The header facts of one BGEN file, the meaning of its flag bits, and the
// byte buffer that stored and uncompressed genotype data are held in.
#ifndef BGENIO_CONTEXT_HPP
#define BGENIO_CONTEXT_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace bgenio {

// A byte buffer for stored or uncompressed genotype data.
typedef std::vector<uint8_t> ByteBuffer;

// Fields of the header block's flags word.
enum FlagMask : uint32_t {
    e_CompressedSNPBlocks = 0x3,       // bits 0-1: compression of genotype data blocks
    e_Layout = 0x3C,                   // bits 2-5: layout of variant records
    e_SampleIdentifiers = 0x80000000u  // bit 31: a sample identifier block follows the header
};

// Values of the compression field.
enum Compression : uint32_t { e_NoCompression = 0, e_ZlibCompression = 1, e_ZstdCompression = 2 };

// Values of the layout field: 0 is the format's first version.
enum Layout : uint32_t { e_Layout0 = 0, e_Layout1 = 1, e_Layout2 = 2 };

// Layout field of a flags word (0 to 15).
inline uint32_t layout_of(uint32_t flags) { return (flags & e_Layout) >> 2; }
// Compression field of a flags word (0 to 3).
inline uint32_t compression_of(uint32_t flags) { return flags & e_CompressedSNPBlocks; }

// The header facts of a BGEN file, copyable by value.
struct Context {
    uint32_t number_of_samples = 0;
    uint32_t number_of_variants = 0;
    std::string magic = "bgen";  // 4 bytes: "bgen" or four zero bytes
    std::string free_data;       // opaque bytes of the header's free data area
    uint32_t flags = 0;

    // Length of the header block: the free data plus 20 fixed bytes.
    uint32_t header_size() const { return static_cast<uint32_t>(free_data.size()) + 20; }
};

}  // namespace bgenio

#endif
