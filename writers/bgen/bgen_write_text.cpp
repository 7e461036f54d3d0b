// Writes a BGEN file, and its ".bgi" index, from a text description, for the
// command-line writer tarvex-bgen-write, R tests and demos.
//
// The description is a list of lines; blank lines and lines starting with '#'
// are ignored. Settings come first, one per line, and must precede the first
// variant:
//   layout 1|2                  (required)
//   compression none|zlib|zstd  (default none)
//   bits B                      (layout 2 only; 1 to 32, default 16)
//   samples S                   (required)
//   sample_ids 0|1              (default 1: identifiers sample_0, sample_1, ...)
//   sample_names ID ...         (identifiers in sample order, in place of
//                                sample_I; samples past the list keep sample_I)
//   index 0|1                   (default 1: also write OUTPUT_PATH.bgi)
//   shuffle_index 0|1           (default 0; 1 writes the index rows in reverse order)
// Then one line per variant:
//   variant SNPID RSID CHR POS A1 A2 [options] : P ...
// A1 is written as allele 0 and A2 as allele 1. After ':' come the samples in
// order; each is either '.' (missing: layout 2 sets the missing bit and stores
// zeros, layout 1 stores three zeros) or its probabilities, by default three
// numbers p_AA p_AB p_BB (unphased, diploid, two alleles). Options (layout 2
// only, except damage):
//   ploidy=N    every sample has ploidy N
//   phased=1    phased: per sample N haplotypes of K allele probabilities
//   alleles=K   K alleles; those past A2 are named A3, A4, ...
//   damage=1    corrupt the stored block's first bytes (the compressed
//               stream header when compressed)
// With these options each sample takes its natural number of probabilities:
// N*K when phased, C(N+K-1, K-1) when unphased.
//
// Errors are printed on standard error and the program exits with status 1.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "writers/bgen/bgen_writer.hpp"
#include "writers/bgen/bgen_write_text.h"
#include "writers/bgi/bgi_writer.hpp"

namespace {

struct Settings {
    bgenwrite::FileOptions options;
    bool layout_given = false;
    bool samples_given = false;
    bool write_index = true;
    bool shuffle_index = false;
};

[[noreturn]] void fail(int line, const std::string& message) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + message);
}

uint64_t parse_unsigned(const std::string& text, int line, const std::string& what) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        fail(line, what + " must be a whole number, not '" + text + "'");
    return std::stoull(text);
}

bool parse_flag(const std::string& text, int line, const std::string& what) {
    if (text != "0" && text != "1") fail(line, what + " must be 0 or 1");
    return text == "1";
}

void apply_setting(Settings& s, const std::string& key, const std::string& value, int line) {
    if (key == "layout") {
        const uint64_t layout = parse_unsigned(value, line, "layout");
        if (layout != 1 && layout != 2) fail(line, "layout must be 1 or 2");
        s.options.layout = static_cast<uint32_t>(layout);
        s.layout_given = true;
    } else if (key == "compression") {
        if (value == "none")
            s.options.compression = bgenwrite::Compression::none;
        else if (value == "zlib")
            s.options.compression = bgenwrite::Compression::zlib;
        else if (value == "zstd")
            s.options.compression = bgenwrite::Compression::zstd;
        else
            fail(line, "compression must be none, zlib or zstd");
    } else if (key == "bits") {
        const uint64_t bits = parse_unsigned(value, line, "bits");
        if (bits < 1 || bits > 32) fail(line, "bits must lie between 1 and 32");
        s.options.bits = static_cast<uint32_t>(bits);
    } else if (key == "samples") {
        const uint64_t samples = parse_unsigned(value, line, "samples");
        if (samples > 0xFFFFFFFFu) fail(line, "too many samples");
        s.options.number_of_samples = static_cast<uint32_t>(samples);
        s.samples_given = true;
    } else if (key == "sample_ids") {
        s.options.write_sample_identifiers = parse_flag(value, line, "sample_ids");
    } else if (key == "index") {
        s.write_index = parse_flag(value, line, "index");
    } else if (key == "shuffle_index") {
        s.shuffle_index = parse_flag(value, line, "shuffle_index");
    } else {
        fail(line, "unknown setting '" + key + "'");
    }
}

bgenwrite::Variant parse_variant(const Settings& s, std::istringstream& in, int line) {
    bgenwrite::Variant v;
    std::string a1, a2, position;
    if (!(in >> v.snpid >> v.rsid >> v.chromosome >> position >> a1 >> a2))
        fail(line, "variant needs SNPID RSID CHR POS A1 A2");
    const uint64_t pos = parse_unsigned(position, line, "POS");
    if (pos > 0xFFFFFFFFu) fail(line, "POS does not fit 32 bits");
    v.position = static_cast<uint32_t>(pos);
    uint32_t ploidy = 2, alleles = 2;
    bool custom = false;
    std::string word;
    while (in >> word && word != ":") {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) fail(line, "expected an option or ':', not '" + word + "'");
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "ploidy") {
            const uint64_t p = parse_unsigned(value, line, "ploidy");
            if (p > 63) fail(line, "ploidy must lie between 0 and 63");
            ploidy = static_cast<uint32_t>(p);
            custom = true;
        } else if (key == "phased") {
            v.phased = parse_flag(value, line, "phased");
            custom = true;
        } else if (key == "alleles") {
            const uint64_t k = parse_unsigned(value, line, "alleles");
            if (k < 2 || k > 0xFFFF) fail(line, "alleles must lie between 2 and 65535");
            alleles = static_cast<uint32_t>(k);
            custom = true;
        } else if (key == "damage") {
            v.damage = parse_flag(value, line, "damage") ? bgenwrite::Damage::corrupt : bgenwrite::Damage::none;
        } else {
            fail(line, "unknown variant option '" + key + "'");
        }
    }
    if (word != ":") fail(line, "variant needs ':' before its samples");
    if (custom && s.options.layout == 1) fail(line, "ploidy, phased and alleles need layout 2");
    v.alleles = {a1, a2};
    for (uint32_t k = 3; k <= alleles; ++k) v.alleles.push_back("A" + std::to_string(k));
    const uint32_t n = s.options.number_of_samples;
    const uint32_t per_sample = bgenwrite::EntryCount(ploidy, alleles, v.phased);
    if (ploidy != 2) v.ploidy.assign(n, static_cast<uint8_t>(ploidy));
    v.missing.assign(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (!(in >> word)) fail(line, "too few samples (" + std::to_string(i) + " of " + std::to_string(n) + ")");
        if (word == ".") {
            v.missing[i] = 1;
            continue;
        }
        for (uint32_t j = 0; j < per_sample; ++j) {
            if (j > 0 && !(in >> word)) fail(line, "sample " + std::to_string(i) + " has too few probabilities");
            char* end = nullptr;
            const double p = std::strtod(word.c_str(), &end);
            if (word.empty() || *end != '\0' || word == ".") fail(line, "'" + word + "' is not a probability");
            v.probabilities.push_back(p);
        }
    }
    if (in >> word) fail(line, "more values than samples");
    return v;
}

void run(const std::string& path, std::istream& description) {
    Settings s;
    std::unique_ptr<bgenwrite::Writer> writer;
    std::vector<bgiwrite::BgiRow> rows;
    std::string text;
    int line = 0;
    auto open_writer = [&]() {
        if (!s.layout_given) fail(line, "no layout given");
        if (!s.samples_given) fail(line, "no sample count given");
        writer.reset(new bgenwrite::Writer(path, s.options));
    };
    while (std::getline(description, text)) {
        ++line;
        std::istringstream in(text);
        std::string key;
        if (!(in >> key) || key[0] == '#') continue;
        if (key == "variant") {
            if (!writer) open_writer();
            const bgenwrite::Variant v = parse_variant(s, in, line);
            const bgenwrite::RecordLocation where = writer->add(v);
            bgiwrite::BgiRow row;
            row.chromosome = v.chromosome;
            row.position = v.position;
            row.rsid = v.rsid;
            row.number_of_alleles = static_cast<uint32_t>(v.alleles.size());
            row.allele1 = v.alleles[0];
            row.allele2 = v.alleles[1];
            row.file_start_position = where.file_start_position;
            row.size_in_bytes = where.size_in_bytes;
            rows.push_back(row);
            continue;
        }
        if (writer) fail(line, "settings must come before the first variant");
        if (key == "sample_names") {
            s.options.sample_identifiers.clear();
            for (std::string name; in >> name;) s.options.sample_identifiers.push_back(name);
            continue;
        }
        std::string value, extra;
        if (!(in >> value) || (in >> extra)) fail(line, "expected '" + key + " VALUE'");
        apply_setting(s, key, value, line);
    }
    if (!writer) open_writer();
    writer->close();
    if (s.write_index) {
        if (s.shuffle_index) std::reverse(rows.begin(), rows.end());
        bgiwrite::WriteBgi(path + ".bgi", rows);
    }
}

}  // namespace

namespace bgenwrite {

void WriteFromDescription(const std::string& path, std::istream& description) { run(path, description); }

}  // namespace bgenwrite
