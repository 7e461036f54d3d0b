# Hardening tests: the fuzzers' regression inputs replayed, and truncation and
# corruption sweeps over small files of every kind, both through the fuzz
# harness functions built here with the main toolchain.
get_filename_component(TARVEX_HARDENING_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TARVEX_FUZZ_DIR ${TARVEX_HARDENING_ROOT}/fuzz)

file(GLOB TARVEX_HARNESS_SOURCES CONFIGURE_DEPENDS ${TARVEX_FUZZ_DIR}/harness/*.cpp)
# The companion-file parsers of the PGEN provider are free of R and compiled
# in with the harness that reads them.
add_library(fuzz_harness STATIC ${TARVEX_HARNESS_SOURCES} ${TARVEX_FUZZ_DIR}/seeds/seed_files.cpp
            ${TARVEX_SRC}/pgen/companion_text.cpp)
target_include_directories(fuzz_harness PUBLIC ${TARVEX_FUZZ_DIR})
target_link_libraries(fuzz_harness PUBLIC pgenio bgenio tarvex_db pgen_writer bgen_writer bgi_writer frame_errors vcf_reader)

add_executable(test_hardening ${TARVEX_HARDENING_ROOT}/tests/cpp/hardening/replay_test.cpp
               ${TARVEX_HARDENING_ROOT}/tests/cpp/hardening/sweep_test.cpp
               ${TARVEX_HARDENING_ROOT}/tests/cpp/hardening/allocation_limit.cpp)
target_compile_definitions(test_hardening PRIVATE TARVEX_FUZZ_REGRESSIONS="${TARVEX_FUZZ_DIR}/regressions")
target_link_libraries(test_hardening PRIVATE fuzz_harness bgen_xfer GTest::gtest_main)
gtest_discover_tests(test_hardening DISCOVERY_TIMEOUT 60)
