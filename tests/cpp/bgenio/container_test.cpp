// The byte-level readers and block decompression, on streams and blocks
// built in the test.
#include <gtest/gtest.h>

#include <sstream>

#include <zlib.h>
#include <zstd.h>

#include "bgenio/bgen.hpp"
#include "test_support.hpp"

namespace bgenio_test {
namespace {

using bgenio::BGenError;
using bgenio::ByteBuffer;
using bgenio::Context;

// Little-endian byte builder.
struct Bytes {
    std::string s;
    // Only the low eight bits of v are kept, so u16 and u32 can pass a shifted value without
    // masking it first.
    Bytes& u8(uint32_t v) {
        s.push_back(char(v));
        return *this;
    }
    // Low byte first: u16(0x1234) appends 34 then 12, and u32 builds on this by writing its low
    // half before its high half.
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& text(const std::string& t) {
        s += t;
        return *this;
    }
    // The prefix is the byte count of the text, cut to 16 bits here and 32 bits in str32. An empty
    // text still writes its prefix, which is how the tests make empty identifiers and alleles.
    Bytes& str16(const std::string& t) { return u16(uint32_t(t.size())).text(t); }
    Bytes& str32(const std::string& t) { return u32(uint32_t(t.size())).text(t); }
};

// Compression sits in the low two bits of the flags and the layout starts at bit 2, so layout 2
// with compression 1 gives (2 << 2) | 1 = 9. The compression is not masked: a value above 3 would
// change the layout.
Context LayoutContext(uint32_t layout, uint32_t samples = 3, uint32_t compression = 0) {
    Context c;
    c.number_of_samples = samples;
    c.flags = (layout << 2) | compression;
    return c;
}

TEST(Container, HeaderBlock) {
    // Writes the stated length, 7 variants, 5 samples, the magic, the free data and last the
    // flags. The five fixed fields take 20 bytes, so "abc" as free data makes 23. The length is
    // passed separately so that a row can state one that does not fit.
    auto header = [](uint32_t length, const std::string& magic, const std::string& free_data) {
        return Bytes().u32(length).u32(7).u32(5).text(magic).text(free_data).u32(0x80000009u).s;
    };
    struct Row {
        const char* name;
        std::string bytes;
        bool ok;
    };
    // A length of 19 is less than the fixed fields need and would leave a negative size for the
    // free data. The cut row keeps 20 of 23 bytes, so the stream ends after the first byte of the
    // flags.
    const Row rows[] = {
        {"bgen magic", header(23, "bgen", "abc"), true},
        {"zero magic", header(23, std::string(4, '\0'), "abc"), true},
        {"other magic", header(23, "bgem", "abc"), false},
        {"length below 20", header(19, "bgen", ""), false},
        {"cut short", header(23, "bgen", "abc").substr(0, 20), false},
    };
    for (const Row& r : rows) {
        std::istringstream in(r.bytes);
        Context context;
        if (!r.ok) {
            EXPECT_THROW((void)bgenio::read_header_block(in, &context), BGenError) << r.name;
            // The stream held a sample count of 5 by then, so a zero here shows that a failed read
            // does not hand a half-filled context to the caller.
            EXPECT_EQ(context.number_of_samples, 0u) << r.name;
            continue;
        }
        EXPECT_EQ(bgenio::read_header_block(in, &context), 23u) << r.name;
        EXPECT_EQ(context.number_of_variants, 7u);
        EXPECT_EQ(context.number_of_samples, 5u);
        EXPECT_EQ(context.free_data, "abc");
        EXPECT_EQ(context.flags, 0x80000009u);
        EXPECT_EQ(context.header_size(), 23u);
        // 0x80000009 has the top bit set above the low bits 1001: the low two give compression 1
        // and the next ones layout 2. The top bit must not leak into the layout.
        EXPECT_EQ(bgenio::layout_of(context.flags), 2u);
        EXPECT_EQ(bgenio::compression_of(context.flags), 1u);
    }
}

TEST(Container, SampleIdentifierBlock) {
    // The stated block size of 99 does not match the bytes that follow. The reader is expected to
    // go by the count of 2 and to return what it really consumed: 8 for the two leading fields, 5
    // for "ann" with its prefix and 2 for the empty identifier.
    std::istringstream in(Bytes().u32(99).u32(2).str16("ann").str16("").s);
    std::vector<std::string> ids;
    EXPECT_EQ(bgenio::read_sample_identifier_block(in, Context(), [&](const std::string& id) { ids.push_back(id); }),
              8u + 5 + 2);
    EXPECT_EQ(ids, (std::vector<std::string>{"ann", ""}));
    // Three identifiers are promised and one is present, so the stream ends where the second
    // prefix should be.
    std::istringstream cut(Bytes().u32(99).u32(3).str16("ann").s);
    EXPECT_THROW((void)bgenio::read_sample_identifier_block(cut, Context(), [](const std::string&) {}), BGenError);
}

// Reads one record with the callback form, collecting the alleles.
bool ReadRecord(std::istream& in, const Context& context, std::vector<std::string>* alleles,
                std::string* snpid = nullptr) {
    std::string id, rsid, chromosome;
    uint32_t position = 0;
    // The count callback must run before the allele callback, because at() throws for an index
    // outside the assigned size. The "?" placeholders make an allele that was not delivered differ
    // from one that was delivered empty.
    return bgenio::read_snp_identifying_data(
        in, context, snpid ? snpid : &id, &rsid, &chromosome, &position,
        [&](std::size_t k) { alleles->assign(k, "?"); },
        [&](std::size_t i, const std::string& a) { alleles->at(i) = a; });
}

TEST(Container, IdentifyingData) {
    // A layout 2 record carries its own allele count, here 3, and no sample count. The empty last
    // allele means that the record ends with a bare four-byte length.
    const std::string layout2 =
        Bytes().str16("snp1").str16("rs1").str16("02").u32(123).u16(3).str32("A").str32("CT").str32("").s;
    std::istringstream in2(layout2);
    std::vector<std::string> alleles;
    std::string snpid;
    ASSERT_TRUE(ReadRecord(in2, LayoutContext(2), &alleles, &snpid));
    EXPECT_EQ(snpid, "snp1");
    EXPECT_EQ(alleles, (std::vector<std::string>{"A", "CT", ""}));
    EXPECT_FALSE(ReadRecord(in2, LayoutContext(2), &alleles));  // the clean end of the data

    // Layout 1 differs at both ends: the record opens with the sample count, and it has no allele
    // count because two alleles are implied.
    const std::string layout1 = Bytes().u32(3).str16("s").str16("r").str16("X").u32(9).str32("G").str32("T").s;
    std::istringstream in1(layout1);
    ASSERT_TRUE(ReadRecord(in1, LayoutContext(1), &alleles));
    EXPECT_EQ(alleles, (std::vector<std::string>{"G", "T"}));

    // The same bytes state 3 samples while the context says 4, and the mismatch has to be an
    // error.
    std::istringstream wrong_count(layout1);
    EXPECT_THROW(ReadRecord(wrong_count, LayoutContext(1, 4), &alleles), BGenError);

    // A record cut anywhere, its first field included, is an error, not the end.
    for (std::size_t cut : {std::size_t(1), std::size_t(3), layout2.size() - 1}) {
        // One byte ends inside the first two-byte length, three bytes end after the first letter
        // of "snp1", and the last cut removes one byte from the length of the empty third allele.
        std::istringstream in(layout2.substr(0, cut));
        EXPECT_THROW(ReadRecord(in, LayoutContext(2), &alleles), BGenError) << cut;
    }
}

TEST(Container, TwoAlleleFormReadsPastFurtherAlleles) {
    const std::string record =
        Bytes().str16("v").str16("rs").str16("1").u32(5).u16(4).str32("A").str32("C").str32("GG").str32("T").s;
    // The trailing "next" gives a reader that goes too far something to consume, so overrunning
    // shows in the stream position instead of as an end of file.
    std::istringstream in(record + "next");
    std::string snpid, rsid, chromosome, first, second;
    uint32_t position = 0;
    ASSERT_TRUE(bgenio::read_snp_identifying_data(in, LayoutContext(2), &snpid, &rsid, &chromosome, &position, &first,
                                                  &second));
    EXPECT_EQ(first, "A");
    EXPECT_EQ(second, "C");
    EXPECT_EQ(position, 5u);
    // The two surplus alleles have no place in the output but must still be consumed. Otherwise
    // the genotype block after the record would be read from the wrong offset.
    EXPECT_EQ(static_cast<std::size_t>(in.tellg()), record.size());
}

TEST(Container, FirstVersionLayoutIsRefused) {
    // A first-version record would start with the sample count, like layout 1;
    // the two-allele form refuses it before reading a byte.
    std::istringstream in(Bytes().u32(3).u8(4).u8(2).text("ab").s);
    std::string snpid, rsid, chromosome, first, second;
    uint32_t position = 0;
    try {
        (void)bgenio::read_snp_identifying_data(in, LayoutContext(0), &snpid, &rsid, &chromosome, &position, &first,
                                                &second);
        ADD_FAILURE() << "no error";
    } catch (const BGenError& e) {
        EXPECT_EQ(e.kind, bgenio::ErrorKind::unsupported);
        EXPECT_STREQ(e.what(), "layout 0 cannot be read; layouts 1 and 2 can");
    }
    EXPECT_EQ(in.tellg(), std::streampos(0));
    // The argument is the whole flags word, not the layout number, hence the shifts by 2. Layouts
    // 0 and 1 have a fixed divisor for stored values; -1 is the answer for layout 2, where the
    // divisor depends on the bit width.
    EXPECT_EQ(bgenio::v11::get_probability_conversion_factor(0), 10000.0);
    EXPECT_EQ(bgenio::v11::get_probability_conversion_factor(1 << 2), 32768.0);
    EXPECT_EQ(bgenio::v11::get_probability_conversion_factor(2 << 2), -1.0);
}

TEST(Container, GenotypeDataBlocksCutShort) {
    struct Row {
        const char* name;
        Context context;
        std::string bytes;
        bool ok;
        // Counts the four-byte length field where the block has one, so it is the distance the
        // stream moves and not the payload size.
        uint64_t consumed;
    };
    // An uncompressed layout 1 block has no length field; its size follows from the samples at 6
    // bytes apiece, 2 * 6 = 12. The other rows start with a length, so five payload bytes consume
    // 9.
    const Row rows[] = {
        {"layout 1 whole", LayoutContext(1, 2), std::string(12, 'x'), true, 12},
        {"layout 1 short", LayoutContext(1, 2), std::string(11, 'x'), false, 0},
        {"layout 2 whole", LayoutContext(2), Bytes().u32(5).text("12345").s, true, 9},
        {"layout 2 short", LayoutContext(2), Bytes().u32(5).text("1234").s, false, 0},
        {"layout 1 zlib short", LayoutContext(1, 2, 1), Bytes().u32(3).text("12").s, false, 0},
        // A damaged length far beyond the data must fail without allocating it.
        {"length of 4 GiB", LayoutContext(2), Bytes().u32(0xFFFFFFFFu).text("1234").s, false, 0},
        {"length field cut", LayoutContext(2), "ab", false, 0},
    };
    for (const Row& r : rows) {
        std::istringstream in(r.bytes);
        ByteBuffer buffer;
        // Skipping gets its own stream over the same bytes, since the read moves the first stream
        // or leaves it in a failed state.
        std::istringstream skip(r.bytes);
        if (r.ok) {
            EXPECT_EQ(bgenio::read_genotype_data_block(in, r.context, &buffer), r.consumed) << r.name;
            // The buffer holds the payload without the length field: 9 consumed leave 5. The value
            // 12 identifies the one good row that has no such field, where the sizes agree.
            EXPECT_EQ(buffer.size(), r.consumed - (r.consumed == 12 ? 0 : 4)) << r.name;
            EXPECT_EQ(bgenio::ignore_genotype_data_block(skip, r.context), r.consumed) << r.name;
        } else {
            // A short read says so, never the stream's "Success".
            for (int skipping = 0; skipping < 2; ++skipping) {
                try {
                    if (skipping) {
                        (void)bgenio::ignore_genotype_data_block(skip, r.context);
                    } else {
                        (void)bgenio::read_genotype_data_block(in, r.context, &buffer);
                    }
                    ADD_FAILURE() << r.name << ": no error";
                } catch (const BGenError& e) {
                    EXPECT_NE(std::string(e.what()).find("unexpected end of file"), std::string::npos)
                        << r.name << ": " << e.what();
                }
            }
        }
    }
}

ByteBuffer Zlib(const ByteBuffer& data) {
    // length goes in as the room available and comes back from compress as the bytes written,
    // which is why the buffer is resized again afterwards.
    uLongf length = compressBound(uLong(data.size()));
    ByteBuffer out(length);
    EXPECT_EQ(compress(out.data(), &length, data.data(), uLong(data.size())), Z_OK);
    out.resize(length);
    return out;
}

ByteBuffer Zstd(const ByteBuffer& data, bool content_size = true) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    // Without the content size the frame header does not say how much it expands to, so a reader
    // learns of a wrong stated length only by decompressing.
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    ByteBuffer out(ZSTD_compressBound(data.size()));
    const std::size_t length = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(context);
    out.resize(length);
    return out;
}

// A stored layout-2 block: the stated uncompressed length, then the stream.
ByteBuffer Stored(uint32_t stated, const ByteBuffer& stream) {
    // The stated length is independent of the stream, so a row can lie about it. It is stored low
    // byte first: 3000 becomes B8 0B 00 00.
    ByteBuffer b;
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(stated >> (8 * i)));
    for (uint8_t byte : stream) b.push_back(byte);
    return b;
}

TEST(Container, Decompression) {
    // 3000 is also 6 * 500, which lets the same bytes serve below as a layout 1 block of 500
    // samples.
    ByteBuffer data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7) ^ (i >> 3));
    ByteBuffer damaged = Zlib(data);
    // The zlib damage is in the middle of the compressed data, while the zstd damage hits the
    // first byte of the frame's magic number, so one fails during decompression and the other
    // before it.
    damaged[damaged.size() / 2] ^= 0x55;
    ByteBuffer zstd_damaged = Zstd(data);
    zstd_damaged[0] ^= 0xFF;
    ByteBuffer zstd_cut = Zstd(data, false);
    zstd_cut.resize(zstd_cut.size() - 3);
    const ByteBuffer small(60, 7);
    struct Row {
        const char* name;
        uint32_t compression;
        ByteBuffer stored;
        bool ok;
    };
    // Stated lengths one above and one below 3000 are tried for zlib and for unsized zstd, since
    // stopping early and overrunning are separate checks. The rows stating 0xFFFFFFFF pair that
    // length with a stream of only 60 original bytes, so the claim has to end in an error.
    const Row rows[] = {
        {"zlib", 1, Stored(3000, Zlib(data)), true},
        {"zlib damaged", 1, Stored(3000, damaged), false},
        {"zlib inflates to fewer bytes", 1, Stored(3001, Zlib(data)), false},
        {"zlib inflates to more bytes", 1, Stored(2999, Zlib(data)), false},
        {"zlib impossible length", 1, Stored(0xFFFFFFFFu, Zlib(small)), false},
        {"zstd", 2, Stored(3000, Zstd(data)), true},
        {"zstd damaged", 2, Stored(3000, zstd_damaged), false},
        {"zstd other length", 2, Stored(3001, Zstd(data)), false},
        {"zstd unsized", 2, Stored(3000, Zstd(data, false)), true},
        {"zstd unsized yields fewer", 2, Stored(3001, Zstd(data, false)), false},
        {"zstd unsized yields more", 2, Stored(2999, Zstd(data, false)), false},
        {"zstd unsized claims 4 GiB", 2, Stored(0xFFFFFFFFu, Zstd(small, false)), false},
        {"zstd unsized cut", 2, Stored(3000, zstd_cut), false},
        {"no room for the length", 1, ByteBuffer{1, 2}, false},
    };
    for (const Row& r : rows) {
        // Starts with stale bytes, so that a result appended to them instead of replacing them
        // would not equal the data.
        ByteBuffer out{9, 9, 9};
        if (r.ok) {
            bgenio::uncompress_probability_data(LayoutContext(2, 1, r.compression), r.stored, &out);
            EXPECT_EQ(out, data) << r.name;
        } else {
            EXPECT_THROW(bgenio::uncompress_probability_data(LayoutContext(2, 1, r.compression), r.stored, &out),
                         BGenError)
                << r.name;
        }
    }
    // Layout 1 expects 6N bytes and stores no length.
    ByteBuffer out;
    bgenio::uncompress_probability_data(LayoutContext(1, 500, 1), Zlib(data), &out);
    EXPECT_EQ(out, data);
    // 499 samples expect 2994 bytes and the stream yields 3000, so the sample count alone exposes
    // the mismatch.
    EXPECT_THROW(bgenio::uncompress_probability_data(LayoutContext(1, 499, 2), Zstd(data), &out), BGenError);
    // With compression 0 the stored bytes are the data itself: no length is stripped from the
    // front.
    bgenio::uncompress_probability_data(LayoutContext(2, 1, 0), small, &out);
    EXPECT_EQ(out, small);
    try {
        // 3 is the one value of the two-bit compression field that the other tests leave out. The
        // stream is a good zlib one, so only the flag can cause the error.
        bgenio::uncompress_probability_data(LayoutContext(2, 1, 3), Stored(3000, Zlib(data)), &out);
        FAIL() << "no exception";
    } catch (const BGenError& e) {
        EXPECT_EQ(e.kind, bgenio::ErrorKind::unsupported);
        EXPECT_STREQ(e.what(), "unknown compression");
    }
}

}  // namespace
}  // namespace bgenio_test
