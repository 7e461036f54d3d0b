# db: the SQLite wrapper (namespace db) and its unit tests.
find_package(SQLite3 REQUIRED)
add_library(tarvex_db STATIC ${TARVEX_DB_SOURCES})
target_include_directories(tarvex_db PUBLIC ${TARVEX_SRC})
target_link_libraries(tarvex_db PUBLIC tarvex_util SQLite::SQLite3 Threads::Threads)

file(GLOB TARVEX_DB_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/db/*.cpp)
add_executable(test_db ${TARVEX_DB_TESTS})
target_include_directories(test_db PRIVATE ${TARVEX_ROOT}/tests/cpp)
target_link_libraries(test_db PRIVATE tarvex_db bgi_writer GTest::gtest_main)
gtest_discover_tests(test_db)
