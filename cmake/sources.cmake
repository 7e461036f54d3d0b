# Source lists shared by this build and the fuzz build (fuzz/CMakeLists.txt),
# taken from the folder lists in src/Makevars.sources that src/Makevars also reads:
# TARVEX_<DIR>_SOURCES holds every .cpp of src/<dir> for each library folder,
# and TARVEX_<NAME>_WRITER_SOURCES every writer .cpp of writers/<name>, without
# its command-line front end (*_main.cpp).
get_filename_component(TARVEX_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TARVEX_SRC ${TARVEX_ROOT}/src)

file(STRINGS ${TARVEX_SRC}/Makevars.sources TARVEX_LIBRARY_DIRS_LINE REGEX "^TARVEX_LIBRARY_DIRS *=")
string(REGEX REPLACE "^TARVEX_LIBRARY_DIRS *= *" "" TARVEX_LIBRARY_DIRS "${TARVEX_LIBRARY_DIRS_LINE}")
separate_arguments(TARVEX_LIBRARY_DIRS)
if(NOT TARVEX_LIBRARY_DIRS)
  message(FATAL_ERROR "src/Makevars.sources names no library folders")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TARVEX_SRC}/Makevars.sources)

foreach(dir ${TARVEX_LIBRARY_DIRS})
  string(TOUPPER ${dir} upper)
  file(GLOB TARVEX_${upper}_SOURCES CONFIGURE_DEPENDS ${TARVEX_SRC}/${dir}/*.cpp)
  if(NOT TARVEX_${upper}_SOURCES)
    message(FATAL_ERROR "src/${dir}, named in src/Makevars.sources, holds no .cpp file")
  endif()
endforeach()

foreach(name pgen bgen bgi)
  string(TOUPPER ${name} upper)
  file(GLOB TARVEX_${upper}_WRITER_SOURCES CONFIGURE_DEPENDS ${TARVEX_ROOT}/writers/${name}/*.cpp)
  list(FILTER TARVEX_${upper}_WRITER_SOURCES EXCLUDE REGEX "_main\\.cpp$")
endforeach()
