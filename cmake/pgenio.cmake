# PGEN reading library (namespace pgenio), its test container writer
# (namespace pgenwrite), unit tests and benchmarks. Every .cpp in the globbed
# folders joins its target, so each area adds files without editing this one.
file(GLOB PGENIO_SOURCES CONFIGURE_DEPENDS ${TARVEX_SRC}/pgenio/*.cpp)
add_library(pgenio STATIC ${PGENIO_SOURCES})
target_include_directories(pgenio PUBLIC ${TARVEX_SRC})
target_link_libraries(pgenio PUBLIC tarvex_format)
# 64-bit file offsets for fseeko/ftello on 32-bit platforms.
target_compile_definitions(pgenio PUBLIC _FILE_OFFSET_BITS=64)

file(GLOB PGEN_WRITER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/pgenwrite/*.cpp)
list(FILTER PGEN_WRITER_SOURCES EXCLUDE REGEX "_main\\.cpp$")
add_library(pgen_writer STATIC ${PGEN_WRITER_SOURCES})
target_include_directories(pgen_writer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools)
target_compile_definitions(pgen_writer PUBLIC _FILE_OFFSET_BITS=64)

file(GLOB TEST_PGENIO_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/cpp/pgenio/*.cpp)
add_executable(test_pgenio ${TEST_PGENIO_SOURCES})
target_link_libraries(test_pgenio PRIVATE pgenio pgen_writer GTest::gtest_main)
gtest_discover_tests(test_pgenio DISCOVERY_TIMEOUT 60)

if(TARVEX_BENCH)
  add_executable(bench_pgenio_phase2 ${CMAKE_CURRENT_SOURCE_DIR}/bench/pgenio/phase2_bench.cpp)
  target_link_libraries(bench_pgenio_phase2 PRIVATE pgenio pgen_writer)
endif()
