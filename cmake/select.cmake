# select: the one sample selection of every provider, turning the "samples"
# request (indices or IDs) into a file sample per row. Free of R; needs util's
# formatting.
add_library(tarvex_select STATIC ${TARVEX_SELECT_SOURCES})
target_include_directories(tarvex_select PUBLIC ${TARVEX_SRC})
target_link_libraries(tarvex_select PUBLIC tarvex_util)

file(GLOB TARVEX_SELECT_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/select/*.cpp)
add_executable(test_select ${TARVEX_SELECT_TESTS})
target_link_libraries(test_select PRIVATE tarvex_select GTest::gtest_main)
gtest_discover_tests(test_select)
