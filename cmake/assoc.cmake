# assoc: the scan's per-variant linear and logistic models. Depends on nothing.
add_library(tarvex_assoc STATIC ${TARVEX_ASSOC_SOURCES})
target_include_directories(tarvex_assoc PUBLIC ${TARVEX_SRC})

file(GLOB TARVEX_ASSOC_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/assoc/*.cpp)
add_executable(test_assoc ${TARVEX_ASSOC_TESTS})
target_link_libraries(test_assoc PRIVATE tarvex_assoc GTest::gtest_main)
gtest_discover_tests(test_assoc)
