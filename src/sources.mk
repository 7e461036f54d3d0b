# The module's C++ folders, one per layer. src/Makevars compiles every .cpp of
# every folder named here into the R package; CMake (cmake/sources.cmake) and
# the fuzz build read the same lists, so all three compile the same files.
#
# The libraries, free of R, each a folder (and a CMake target) of its own:
# util (formatting), pgenio (PGEN), db (SQLite), bgenio (BGEN and its index).
TARVEX_LIBRARY_DIRS = util pgenio db bgenio
# The provider frame and the two providers, which need R and the host.
TARVEX_PROVIDER_DIRS = frame pgen bgen
