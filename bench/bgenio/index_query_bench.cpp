// Times opening a .bgi index of one million variants and reading every
// record position (create, from_row(0), initialise) against the sqlite3 shell
// running the same SELECT over the same file with its output discarded; once
// plainly and once with an interrupt check installed, as the BGEN provider
// runs it (the check itself, a counter here, costs next to nothing, so the
// second figure shows what asking through SQLite's progress handler adds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bgenio/index_query.hpp"
#include "writers/bgi/bgi_writer.hpp"

namespace {

const int variant_count = 1000000;
const int repetitions = 3;
const double target_ratio = 1.3;
const char* const shell = "/usr/bin/sqlite3";

std::vector<bgiwrite::BgiRow> make_rows() {
    std::vector<bgiwrite::BgiRow> rows;
    rows.reserve(variant_count);
    uint64_t state = 88172645463325252ull;  // xorshift, so table order differs from query order
    int64_t offset = 1024;
    for (int i = 0; i < variant_count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bgiwrite::BgiRow row;
        row.chromosome = std::to_string(1 + state % 22);
        row.position = static_cast<uint32_t>((state >> 8) % 250000000);
        row.rsid = "rs" + std::to_string(i);
        row.allele1 = "A";
        row.allele2 = "G";
        row.file_start_position = offset;
        row.size_in_bytes = 200 + static_cast<int64_t>(state % 100);
        offset += row.size_in_bytes;
        rows.push_back(std::move(row));
    }
    return rows;
}

double best_of(const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) {
            best = seconds;
        }
    }
    return best;
}

}  // namespace

int main() {
    return benchsupport::RunInTempDir("index_query_bench", "tarvex-bench-db", [](const std::string& dir) {
        const std::string path = dir + "/bench.bgen.bgi";
        bgiwrite::WriteBgi(path, make_rows());
        uint64_t found = 0;
        uint64_t checks = 0;
        auto run_with = [&](bool interruptible) {
            bgenio::IndexQuery::UniquePtr query = bgenio::IndexQuery::create(path, "Variant");
            if (interruptible) {
                query->set_interrupt_check([&checks] {
                    ++checks;
                    return false;
                });
            }
            query->from_row(0).initialise();
            found = query->number_of_variants();
        };
        auto query_run = [&] { run_with(false); };
        auto interruptible_run = [&] { run_with(true); };
        const std::string sql =
            "SELECT file_start_position, size_in_bytes, chromosome, position FROM \"Variant\" V   "
            "ORDER BY chromosome, position, rsid, allele1, allele2 LIMIT 1e+13 OFFSET 0";
        const std::string command = std::string(shell) + " -readonly '" + path + "' '" + sql + "' > /dev/null";
        auto shell_run = [&] {
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("the sqlite3 shell failed: " + command);
            }
        };
        query_run();  // warm the page cache for both
        shell_run();
        if (found != static_cast<uint64_t>(variant_count)) {
            throw std::runtime_error("the query found " + std::to_string(found) + " variants");
        }
        const double figure = best_of(query_run);
        const double interruptible = best_of(interruptible_run);
        const double reference = best_of(shell_run);
        std::printf(
            "RESULT\tindex_query_initialise_1M\t%.6f\tsqlite3 shell runs the same SELECT to "
            "/dev/null\t%.6f\t%.3f\t%.1f\n",
            figure, reference, figure / reference, target_ratio);
        std::printf("RESULT\tindex_query_initialise_1M_interruptible\t%.6f\tthe same\t%.6f\t%.3f\t%.1f\n",
                    interruptible, reference, interruptible / reference, target_ratio);
        std::fprintf(stderr, "index_query_bench: %llu interrupt checks in %d interruptible runs\n",
                     static_cast<unsigned long long>(checks), repetitions);
    });
}
