# vcfio: the reading of VCF and BCF records through htslib for the "vcf"
# provider, free of R: the reader and the rules that turn a record's DS, GP
# or GT into the column. Its tests write their files with bcftools.
add_library(vcf_reader STATIC ${TARVEX_VCFIO_SOURCES})
target_include_directories(vcf_reader PUBLIC ${TARVEX_SRC})
target_link_libraries(vcf_reader PUBLIC tarvex_util hts)

file(GLOB TARVEX_VCFIO_TESTS CONFIGURE_DEPENDS ${TARVEX_ROOT}/tests/cpp/vcfio/*.cpp)
add_executable(test_vcf ${TARVEX_VCFIO_TESTS})
target_include_directories(test_vcf PRIVATE ${TARVEX_ROOT}/tests/cpp)
target_link_libraries(test_vcf PRIVATE vcf_reader GTest::gtest_main)
gtest_discover_tests(test_vcf)

if(TARVEX_BENCH)
  # The plain htslib loop that bench/r/vcf_bench.R measures the provider against.
  add_executable(tarvex-vcf-loop ${TARVEX_ROOT}/bench/vcf/vcf_loop.cpp)
  target_link_libraries(tarvex-vcf-loop PRIVATE hts)
endif()
