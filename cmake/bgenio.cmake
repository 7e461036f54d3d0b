# The BGEN reading library (namespace bgenio), the BGEN writer for tests and
# demos with its command-line front end, the unit tests and the decoding benchmark.
get_filename_component(TARVEX_BGENIO_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

file(GLOB TARVEX_BGENIO_SOURCES CONFIGURE_DEPENDS ${TARVEX_SRC}/include/bgenio/*.cpp)
list(FILTER TARVEX_BGENIO_SOURCES EXCLUDE REGEX "/index_query\\.cpp$")
add_library(bgenio STATIC ${TARVEX_BGENIO_SOURCES})
target_include_directories(bgenio PUBLIC ${TARVEX_SRC} ${TARVEX_SRC}/include)
target_link_libraries(bgenio PUBLIC tarvex_db deflate z zstd)

file(GLOB TARVEX_BGENWRITE_SOURCES CONFIGURE_DEPENDS ${TARVEX_BGENIO_ROOT}/tools/bgenwrite/*.cpp)
list(FILTER TARVEX_BGENWRITE_SOURCES EXCLUDE REGEX "_main\\.cpp$")
add_library(bgen_writer STATIC ${TARVEX_BGENWRITE_SOURCES})
target_include_directories(bgen_writer PUBLIC ${TARVEX_BGENIO_ROOT}/tools)
target_link_libraries(bgen_writer PUBLIC z zstd)

add_executable(tarvex-bgen-write ${TARVEX_BGENIO_ROOT}/tools/bgenwrite/bgen_write_main.cpp)
target_link_libraries(tarvex-bgen-write PRIVATE bgen_writer bgi_writer)

file(GLOB TARVEX_BGENIO_TESTS CONFIGURE_DEPENDS ${TARVEX_BGENIO_ROOT}/tests/cpp/bgenio/*.cpp)
if(TARVEX_BGENIO_TESTS)
  add_executable(test_bgenio ${TARVEX_BGENIO_TESTS})
  target_link_libraries(test_bgenio PRIVATE bgenio bgen_writer bgi_writer GTest::gtest_main)
  target_compile_definitions(test_bgenio PRIVATE TARVEX_BGEN_WRITE="$<TARGET_FILE:tarvex-bgen-write>")
  add_dependencies(test_bgenio tarvex-bgen-write)
  gtest_discover_tests(test_bgenio)
endif()

if(TARVEX_BENCH)
  find_package(benchmark)
  add_executable(bgenio_decode_bench ${TARVEX_BGENIO_ROOT}/bench/bgenio/decode_bench.cpp)
  target_link_libraries(bgenio_decode_bench PRIVATE bgen_xfer bgen_writer bgi_writer)
endif()

# The provider's dosage setter, which is free of R, and its tests.
add_library(bgen_xfer STATIC ${TARVEX_SRC}/bgen/BgenXfer.cpp)
target_link_libraries(bgen_xfer PUBLIC bgenio tarvex_format)
file(GLOB TARVEX_BGEN_XFER_TESTS CONFIGURE_DEPENDS ${TARVEX_BGENIO_ROOT}/tests/cpp/bgen/*.cpp)
add_executable(test_bgen_xfer ${TARVEX_BGEN_XFER_TESTS})
target_link_libraries(test_bgen_xfer PRIVATE bgen_xfer bgen_writer bgi_writer GTest::gtest_main)
gtest_discover_tests(test_bgen_xfer)
