# The SQLite wrapper (namespace db) with the BGEN variant index query, the
# .bgi writer used by tests and its SQL front end for the R tests, their unit
# tests and the index query benchmark.
find_package(SQLite3 REQUIRED)
get_filename_component(TARVEX_DB_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

file(GLOB TARVEX_DB_SOURCES CONFIGURE_DEPENDS ${TARVEX_SRC}/db/*.cpp)
add_library(tarvex_db STATIC ${TARVEX_DB_SOURCES} ${TARVEX_SRC}/include/bgenio/index_query.cpp)
target_include_directories(tarvex_db PUBLIC ${TARVEX_SRC} ${TARVEX_SRC}/include)
target_link_libraries(tarvex_db PUBLIC SQLite::SQLite3 Threads::Threads)

file(GLOB TARVEX_BGIWRITE_SOURCES CONFIGURE_DEPENDS ${TARVEX_DB_ROOT}/tools/bgiwrite/*.cpp)
list(FILTER TARVEX_BGIWRITE_SOURCES EXCLUDE REGEX "_main\\.cpp$")
add_library(bgi_writer STATIC ${TARVEX_BGIWRITE_SOURCES})
target_include_directories(bgi_writer PUBLIC ${TARVEX_DB_ROOT}/tools)
target_link_libraries(bgi_writer PUBLIC SQLite::SQLite3)

# For R tests: runs SQL on an index (to damage it, or to make it large).
add_executable(tarvex-bgi-exec ${TARVEX_DB_ROOT}/tools/bgiwrite/bgi_exec_main.cpp)
target_link_libraries(tarvex-bgi-exec PRIVATE bgi_writer)

file(GLOB TARVEX_DB_TESTS CONFIGURE_DEPENDS ${TARVEX_DB_ROOT}/tests/cpp/db/*.cpp)
add_executable(test_db ${TARVEX_DB_TESTS})
target_link_libraries(test_db PRIVATE tarvex_db bgi_writer GTest::gtest_main)
gtest_discover_tests(test_db)

if(TARVEX_BENCH)
  add_executable(index_query_bench ${TARVEX_DB_ROOT}/bench/db/index_query_bench.cpp)
  target_link_libraries(index_query_bench PRIVATE tarvex_db bgi_writer)
endif()
