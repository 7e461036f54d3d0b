# The cohort and benchmark-file generator of the main job and the provider benchmarks.
add_executable(tarvex-make-cohort ${TARVEX_ROOT}/tools/cohort/make_cohort.cpp)
target_link_libraries(tarvex-make-cohort PRIVATE pgen_writer bgen_writer bgi_writer z)
