# util: the one printf-to-string formatting helper and the byte-level helpers
# (little-endian loads, DivUp), shared by the provider frame and the R-free
# libraries. Depends on nothing.
add_library(tarvex_util STATIC ${TARVEX_UTIL_SOURCES})
target_include_directories(tarvex_util PUBLIC ${TARVEX_SRC})

file(GLOB TARVEX_UTIL_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/util/*.cpp)
add_executable(test_util ${TARVEX_UTIL_TESTS})
target_link_libraries(test_util PRIVATE tarvex_util GTest::gtest_main)
gtest_discover_tests(test_util)
