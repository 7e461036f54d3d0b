// Shared pieces of the BGEN library tests: a temporary directory, a setter
// that records every call, what an action raises, and small file helpers.
#ifndef TESTS_CPP_BGENIO_TEST_SUPPORT_HPP
#define TESTS_CPP_BGENIO_TEST_SUPPORT_HPP

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "bgenio/view.hpp"
#include "writers/bgen/bgen_writer.hpp"
#include "writers/bgi/bgi_writer.hpp"

namespace bgenio_test {

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bgenio-test-XXXXXX").string();
        if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// One call of the setter protocol.
struct Call {
    enum Kind { min_max_ploidy, entry_count, probability, missing_entry } kind;
    uint32_t a = 0, b = 0, c = 0, d = 0;  // the call's counts or entry index
    double value = 0.0;

    bool operator==(const Call& o) const {
        return kind == o.kind && a == o.a && b == o.b && c == o.c && d == o.d && value == o.value;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
    switch (call.kind) {
        case Call::min_max_ploidy:
            return out << "set_min_max_ploidy(" << call.a << ", " << call.b << ", " << call.c << ", " << call.d << ")";
        case Call::entry_count:
            return out << "set_entry_count(" << call.a << ")";
        case Call::probability:
            return out << "set_probability(" << call.a << ", " << call.value << ")";
        default:
            return out << "set_missing_entry(" << call.a << ")";
    }
}

inline Call MinMax(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {Call::min_max_ploidy, a, b, c, d, 0.0}; }
inline Call Count(uint32_t n) { return {Call::entry_count, n, 0, 0, 0, 0.0}; }
inline Call Prob(uint32_t j, double v) { return {Call::probability, j, 0, 0, 0, v}; }
inline Call Missing(uint32_t j) { return {Call::missing_entry, j, 0, 0, 0, 0.0}; }

// Records every call in order.
struct RecordingSetter {
    std::vector<Call> calls;
    void set_min_max_ploidy(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { calls.push_back(MinMax(a, b, c, d)); }
    void set_entry_count(uint32_t n) { calls.push_back(Count(n)); }
    void set_probability(uint32_t j, double v) { calls.push_back(Prob(j, v)); }
    void set_missing_entry(uint32_t j) { calls.push_back(Missing(j)); }
};

// The name of an error kind, as the library's enumerator spells it.
inline const char* KindName(bgenio::ErrorKind kind) {
    switch (kind) {
        case bgenio::ErrorKind::cannot_open:
            return "cannot_open";
        case bgenio::ErrorKind::malformed:
            return "malformed";
        case bgenio::ErrorKind::unsupported:
            return "unsupported";
        case bgenio::ErrorKind::improper_call:
            return "improper_call";
        case bgenio::ErrorKind::interrupted:
            return "interrupted";
    }
    return "(no such kind)";
}

// What `action` raises as an E: its text, with "<kind>: " in front for a
// BGenError; "(nothing raised)" when it returns. Any other exception escapes.
template <typename E = bgenio::BGenError>
std::string RaisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& error) {
        if constexpr (std::is_same<E, bgenio::BGenError>::value) {
            return std::string(KindName(error.kind)) + ": " + error.what();
        }
        return error.what();
    }
    return "(nothing raised)";
}

// Layout-2 header facts for `samples` samples, uncompressed.
inline bgenio::Context Layout2Context(uint32_t samples) {
    bgenio::Context context;
    context.number_of_samples = samples;
    context.flags = bgenio::e_Layout2 << 2;
    return context;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites the bytes at `offset` of an existing file.
inline void PatchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot patch " + path);
}

inline std::vector<uint8_t> U32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Writes `variants` with `options` to `path` and, when `index` is set, its
// ".bgi" with the rows in file order. Returns the record locations.
inline std::vector<bgenwrite::RecordLocation> WriteBgen(const std::string& path, const bgenwrite::FileOptions& options,
                                                        const std::vector<bgenwrite::Variant>& variants,
                                                        bool index = false) {
    std::vector<bgenwrite::RecordLocation> where;
    bgenwrite::Writer writer(path, options);
    for (const bgenwrite::Variant& v : variants) where.push_back(writer.add(v));
    writer.close();
    if (index) {
        std::vector<bgiwrite::BgiRow> rows;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            bgiwrite::BgiRow row;
            row.chromosome = variants[i].chromosome;
            row.position = variants[i].position;
            row.rsid = variants[i].rsid;
            row.number_of_alleles = static_cast<uint32_t>(variants[i].alleles.size());
            row.allele1 = variants[i].alleles.at(0);
            row.allele2 = variants[i].alleles.size() > 1 ? variants[i].alleles[1] : "";
            row.file_start_position = where[i].file_start_position;
            row.size_in_bytes = where[i].size_in_bytes;
            rows.push_back(row);
        }
        bgiwrite::WriteBgi(path + ".bgi", rows);
    }
    return where;
}

// A plain two-allele diploid variant whose samples are all certain AA.
inline bgenwrite::Variant SimpleVariant(uint32_t samples, uint32_t position, const std::string& rsid) {
    bgenwrite::Variant v;
    v.snpid = "snp" + std::to_string(position);
    v.rsid = rsid;
    v.position = position;
    for (uint32_t i = 0; i < samples; ++i) v.probabilities.insert(v.probabilities.end(), {1.0, 0.0, 0.0});
    return v;
}

// Reads the next variant's identifying fields, which the caller does not
// look at, so that its genotype data block can be decoded next; returns
// read_variant's answer (false past the last variant).
inline bool ReadNextVariant(bgenio::View& view) {
    std::string snpid, rsid, chromosome;
    uint32_t position = 0;
    std::vector<std::string> alleles;
    return view.read_variant(&snpid, &rsid, &chromosome, &position, &alleles);
}

}  // namespace bgenio_test

#endif
