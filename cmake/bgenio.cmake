# bgenio: the BGEN reading library (namespace bgenio) with the query of the
# .bgi variant index, its unit tests and benchmarks. Its sources are in
# src/bgenio, its public headers in src/include/bgenio.
add_library(bgenio STATIC ${TARVEX_BGENIO_SOURCES})
target_include_directories(bgenio PUBLIC ${TARVEX_SRC} ${TARVEX_SRC}/include)
target_link_libraries(bgenio PUBLIC tarvex_db tarvex_util deflate z zstd)

file(GLOB TARVEX_BGENIO_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/bgenio/*.cpp)
add_executable(test_bgenio ${TARVEX_BGENIO_TESTS})
target_include_directories(test_bgenio PRIVATE ${TARVEX_ROOT}/tests/cpp)
target_link_libraries(test_bgenio PRIVATE bgenio bgen_writer bgi_writer GTest::gtest_main)
target_compile_definitions(test_bgenio PRIVATE TARVEX_BGEN_WRITE="$<TARGET_FILE:tarvex-bgen-write>")
add_dependencies(test_bgenio tarvex-bgen-write)
gtest_discover_tests(test_bgenio)

if(TARVEX_BENCH)
  find_package(benchmark)
  add_executable(bgenio_decode_bench ${TARVEX_ROOT}/bench/bgenio/decode_bench.cpp)
  target_link_libraries(bgenio_decode_bench PRIVATE bgen_xfer bgen_writer bgi_writer)
  add_executable(bgenio_probability_path_bench ${TARVEX_ROOT}/bench/bgenio/probability_path_bench.cpp)
  target_link_libraries(bgenio_probability_path_bench PRIVATE bgen_xfer bgen_writer)
  add_executable(index_query_bench ${TARVEX_ROOT}/bench/bgenio/index_query_bench.cpp)
  target_link_libraries(index_query_bench PRIVATE bgenio bgi_writer)
endif()
