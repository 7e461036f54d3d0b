# ahead: the read-ahead ring on worker threads that the providers decode
# rows on. Free of R and of every file format; needs only the threads library.
add_library(tarvex_ahead STATIC ${TARVEX_AHEAD_SOURCES})
target_include_directories(tarvex_ahead PUBLIC ${TARVEX_SRC})
target_link_libraries(tarvex_ahead PUBLIC Threads::Threads)

file(GLOB TARVEX_AHEAD_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/ahead/*.cpp)
add_executable(test_ahead ${TARVEX_AHEAD_TESTS})
target_link_libraries(test_ahead PRIVATE tarvex_ahead GTest::gtest_main)
gtest_discover_tests(test_ahead)
