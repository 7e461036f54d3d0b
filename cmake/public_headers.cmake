# Each public header compiles on its own, with only its library's public
# include folder on the path: a public header that leans on a private one
# (decoders, util/, db/) or on what its includer happened to include first
# fails here. The public folders: src/include for bgenio, whose folder holds
# its public headers alone; for pgenio, whose public header sits beside its
# private ones, a copy of pgenio.h alone in the build tree. Each header is
# included twice, so that its guard is checked too.
set(TARVEX_PUBLIC_HEADER_ROOT ${CMAKE_BINARY_DIR}/public_headers)
configure_file(${TARVEX_SRC}/pgenio/pgenio.h ${TARVEX_PUBLIC_HEADER_ROOT}/pgenio/include/pgenio/pgenio.h COPYONLY)

file(GLOB TARVEX_BGENIO_PUBLIC_HEADERS RELATIVE ${TARVEX_SRC}/include CONFIGURE_DEPENDS
     ${TARVEX_SRC}/include/bgenio/*.hpp)

function(tarvex_public_header_test header include_dir)
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(source ${TARVEX_PUBLIC_HEADER_ROOT}/${stem}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n#include \"${header}\"\n")
  add_test(NAME public_header:${header}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I${include_dir} ${source})
endfunction()

tarvex_public_header_test(pgenio/pgenio.h ${TARVEX_PUBLIC_HEADER_ROOT}/pgenio/include)
foreach(header ${TARVEX_BGENIO_PUBLIC_HEADERS})
  tarvex_public_header_test(${header} ${TARVEX_SRC}/include)
endforeach()
