#!/usr/bin/env bash
# Formats the project's C and C++ files with clang-format, following the
# .clang-format at the top and those of the folders that indent by four.
#
#   bash tools/format.sh                  formats every C/C++ file of the project
#   bash tools/format.sh PATH...          only the files in these folders or files
#   bash tools/format.sh --check [PATH...] changes nothing; lists the files that
#                                         would change and exits 1 when there are any
#
# The files are those git knows in src, writers, tests/cpp, bench, fuzz, tools,
# host/src and host/inst/include (untracked ones too, unless ignored), so build
# folders are never touched. CLANG_FORMAT names another clang-format binary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
clang_format=${CLANG_FORMAT:-clang-format-14}
command -v "$clang_format" >/dev/null || { echo "format.sh: $clang_format not found" >&2; exit 2; }

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
project=(src writers tests/cpp bench fuzz tools host/src host/inst/include)
if [ $# -gt 0 ]; then
  paths=("$@")
else
  paths=("${project[@]}")
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${paths[@]}" |
  grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u)
if [ ${#files[@]} -eq 0 ]; then
  echo "format.sh: no C or C++ files in ${paths[*]}" >&2
  exit 2
fi

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" -i --style=file
  exit 0
fi
changed=0
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    changed=1
  fi
done
exit $changed
