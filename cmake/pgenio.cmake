# pgenio: the PGEN reading library (namespace pgenio), its unit tests and
# benchmarks.
add_library(pgenio STATIC ${TARVEX_PGENIO_SOURCES})
target_include_directories(pgenio PUBLIC ${TARVEX_SRC})
target_link_libraries(pgenio PUBLIC tarvex_util)
# 64-bit file offsets for fseeko/ftello on 32-bit platforms.
target_compile_definitions(pgenio PUBLIC _FILE_OFFSET_BITS=64)

file(GLOB TEST_PGENIO_SOURCES CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/pgenio/*.cpp)
add_executable(test_pgenio ${TEST_PGENIO_SOURCES})
target_link_libraries(test_pgenio PRIVATE pgenio pgen_writer GTest::gtest_main)
gtest_discover_tests(test_pgenio DISCOVERY_TIMEOUT 60)

if(TARVEX_BENCH)
  add_executable(bench_pgenio_phase2 ${TARVEX_ROOT}/bench/pgenio/phase2_bench.cpp)
  target_link_libraries(bench_pgenio_phase2 PRIVATE pgenio pgen_writer)
  add_executable(bench_pgenio_decode ${TARVEX_ROOT}/bench/pgenio/decode_bench.cpp)
  target_link_libraries(bench_pgenio_decode PRIVATE pgenio pgen_writer)
endif()
