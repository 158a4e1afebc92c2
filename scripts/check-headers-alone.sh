#!/usr/bin/env bash
# Compiles every header under the given include folders alone, as a host includes it (-I, C++20, the
# warnings a host may turn on), and prints what any of them gives: check-headers-alone.sh CXX DIR...
set -euo pipefail
compiler=$1; shift
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
for dir in "$@"; do flags+=(-I "$dir"); done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2016 # the inner shell expands its own arguments
for dir in "$@"; do (cd "$dir" && find . -name '*.h' | sed 's|^\./||'); done |
  xargs -P "$(nproc)" -I{} sh -c 'header=$1; shift; printf "#include <%s>\n" "$header" |
    "$@" -x c++ -fsyntax-only - 2>&1 | sed "s|^|$header: |"' sh {} "$compiler" "${flags[@]}" >"$log"
if [ -s "$log" ]; then cat "$log"; exit 1; fi
echo "$(for dir in "$@"; do find "$dir" -name '*.h'; done | wc -l) headers compile alone without a warning"
