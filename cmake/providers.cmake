# The parts of the provider frame and of the providers that are free of R,
# with their unit tests: the frame's wording of errors (and its telling of
# file kinds for them) and the BGEN
# provider's dosage setter.
add_library(frame_errors STATIC ${TARVEX_SRC}/frame/provider_error.cpp ${TARVEX_SRC}/frame/file_kind.cpp)
target_include_directories(frame_errors PUBLIC ${TARVEX_SRC} ${TARVEX_ROOT}/host/inst/include)
target_link_libraries(frame_errors PUBLIC tarvex_util)

file(GLOB TARVEX_FRAME_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/frame/*.cpp)
add_executable(test_frame ${TARVEX_FRAME_TESTS})
target_include_directories(test_frame PRIVATE ${TARVEX_ROOT}/tests/cpp)
target_link_libraries(test_frame PRIVATE frame_errors GTest::gtest_main)
gtest_discover_tests(test_frame)

add_library(bgen_xfer INTERFACE)
target_link_libraries(bgen_xfer INTERFACE bgenio)
file(GLOB TARVEX_BGEN_XFER_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/bgen/*.cpp)
add_executable(test_bgen_xfer ${TARVEX_BGEN_XFER_TESTS})
target_link_libraries(test_bgen_xfer PRIVATE bgen_xfer bgen_writer bgi_writer GTest::gtest_main)
gtest_discover_tests(test_bgen_xfer)

# The PGEN provider's conversion of hard calls and dosages to the host's
# doubles, and its parsing of the text files beside a PGEN or .bed file (for
# the fuzz build too), both free of R.
add_library(pgen_dosage_values STATIC ${TARVEX_SRC}/pgen/dosage_values.cpp)
target_include_directories(pgen_dosage_values PUBLIC ${TARVEX_SRC})
target_link_libraries(pgen_dosage_values PUBLIC tarvex_util)
add_library(pgen_companion_text STATIC ${TARVEX_SRC}/pgen/companion_text.cpp)
target_link_libraries(pgen_companion_text PUBLIC frame_errors)
file(GLOB TARVEX_PGEN_PROVIDER_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/pgen/*.cpp)
add_executable(test_pgen_dosage_values ${TARVEX_PGEN_PROVIDER_TESTS})
target_link_libraries(test_pgen_dosage_values PRIVATE pgen_dosage_values pgen_companion_text GTest::gtest_main)
gtest_discover_tests(test_pgen_dosage_values)

if(TARVEX_BENCH)
  add_executable(pgen_companion_bench ${TARVEX_ROOT}/bench/pgen/companion_bench.cpp)
  target_include_directories(pgen_companion_bench PRIVATE ${TARVEX_ROOT})
  target_link_libraries(pgen_companion_bench PRIVATE pgen_companion_text)
endif()
