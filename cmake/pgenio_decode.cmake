# PGEN record decoding lives in the pgenio library and its tests in
# test_pgenio (both globbed by pgenio.cmake). This file adds the command-line
# writer used by the R tests and demos, and the decoding benchmark.
add_executable(tarvex-pgen-write ${CMAKE_CURRENT_SOURCE_DIR}/tools/pgenwrite/pgen_write_main.cpp)
target_link_libraries(tarvex-pgen-write PRIVATE pgen_writer)

if(TARVEX_BENCH)
  add_executable(bench_pgenio_decode ${CMAKE_CURRENT_SOURCE_DIR}/bench/pgenio/decode_bench.cpp)
  target_link_libraries(bench_pgenio_decode PRIVATE pgenio pgen_writer)
endif()
