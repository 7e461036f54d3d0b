# The writers of PGEN, BGEN and .bgi files that tests, fuzzing, benchmarks and
# the cohort generator make their files with (namespaces pgenwrite, bgenwrite,
# bgiwrite), and their command-line front ends for the R tests and demos.
# They share no code with the readers, so a reader's fault cannot hide in
# a writer that makes the same mistake.
add_library(pgen_writer STATIC ${TARVEX_PGEN_WRITER_SOURCES})
target_include_directories(pgen_writer PUBLIC ${TARVEX_ROOT})
target_compile_definitions(pgen_writer PUBLIC _FILE_OFFSET_BITS=64)

add_library(bgen_writer STATIC ${TARVEX_BGEN_WRITER_SOURCES})
target_include_directories(bgen_writer PUBLIC ${TARVEX_ROOT})
target_link_libraries(bgen_writer PUBLIC z zstd)

add_library(bgi_writer STATIC ${TARVEX_BGI_WRITER_SOURCES})
target_include_directories(bgi_writer PUBLIC ${TARVEX_ROOT})
target_link_libraries(bgi_writer PUBLIC SQLite::SQLite3)

add_executable(tarvex-pgen-write ${TARVEX_ROOT}/writers/pgen/pgen_write_main.cpp)
target_link_libraries(tarvex-pgen-write PRIVATE pgen_writer)
add_executable(tarvex-bgen-write ${TARVEX_ROOT}/writers/bgen/bgen_write_main.cpp)
target_link_libraries(tarvex-bgen-write PRIVATE bgen_writer bgi_writer)
# For R tests: runs SQL on an index (to damage it, or to make it large).
add_executable(tarvex-bgi-exec ${TARVEX_ROOT}/writers/bgi/bgi_exec_main.cpp)
target_link_libraries(tarvex-bgi-exec PRIVATE bgi_writer)
