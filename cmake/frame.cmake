# Unit tests of the R-free part of the provider frame.
add_executable(test_frame ${CMAKE_CURRENT_SOURCE_DIR}/tests/cpp/frame/format_test.cpp)
target_link_libraries(test_frame PRIVATE tarvex_format GTest::gtest_main)
gtest_discover_tests(test_frame)
