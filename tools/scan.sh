#!/usr/bin/env bash
# The main job: installs everything, then loads the module beside the host
# and shows what it registered.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tools/install-deps.sh
bash tools/install-packages.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j4 >/dev/null
R_LIBS="$top/build/Rlib" Rscript -e '
library(tarvex)
print(Corvane::registrations())
src <- Corvane::dataSource("bgen", Corvane::loadOptions("example.bgen"), rowCount = 10)
cat("bgen checkpoint columns:", Corvane::checkpointNames(src), "\n")'
