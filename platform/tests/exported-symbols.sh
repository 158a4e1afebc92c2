#!/usr/bin/env bash
# Fails when the shared library exports anything but the names its public headers declare with
# KOROS_PLATFORM_API (their members, vtables, typeinfo and local statics) and the vague-linkage
# instances of standard templates. A private class nested in a public one (an Impl) does not count as
# public. AddressSanitizer's ODR indicators name an exported global after their prefix.
# Usage: exported-symbols.sh NM LIBRARY PUBLIC_HEADER_DIR
set -euo pipefail
nm=$1
library=$2
headers=$3

public=$(grep -rhE 'KOROS_PLATFORM_API' "$headers" --include='*.h' | grep -vE '^\s*(#|//)' |
  sed -nE 's/.*(class|struct) KOROS_PLATFORM_API ([A-Za-z_][A-Za-z0-9_]*).*/\2/p;
            t;
            s/^.*KOROS_PLATFORM_API[^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p;
            t;
            s/^.*KOROS_PLATFORM_API.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\s*;.*/\1/p' | sort -u)
if [ -z "$public" ]; then
  echo "no public names read from $headers" >&2
  exit 1
fi

symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/^__odr_asan\.//;
  s/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to) //')
if [ -z "$symbols" ]; then
  echo "no symbols read from $library" >&2
  exit 1
fi

private=$(awk -v names="$public" '
  BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; ++i) allowed[list[i]] = 1 }
  /^([a-z ]+ )?(std|__gnu_cxx)::/ { next }
  {
    name = $0
    sub(/^KorosPlatform::/, "", name)
    match(name, /^[A-Za-z_][A-Za-z0-9_]*/)
    head = substr(name, RSTART, RLENGTH)
    if (!(head in allowed) || $0 ~ /(^|[^A-Za-z0-9_])Impl([^A-Za-z0-9_]|$)/) print
  }' <<<"$symbols")
if [ -n "$private" ]; then
  echo "$library exports private symbols:" >&2
  echo "$private" >&2
  exit 1
fi
