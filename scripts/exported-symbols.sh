#!/usr/bin/env bash
# Fails when the shared library exports anything but the names its public headers declare with
# EXPORT_MACRO (their members, vtables, typeinfo and local statics) and the vague-linkage (weak or
# unique) instances of the standard library's and boost's templates. A private class nested in a public
# one (an Impl) does not count as public. The namespaces the headers open are stripped from each name.
# AddressSanitizer's ODR indicators name an exported global, mangled, after their prefix.
# Usage: exported-symbols.sh NM LIBRARY PUBLIC_HEADER_DIR EXPORT_MACRO
set -euo pipefail
nm=$1
library=$2
headers=$3
macro=$4

public=$(grep -rhE "$macro" "$headers" --include='*.h' | grep -vE '^\s*(#|//)' |
  sed -nE "s/.*(class|struct) $macro ([A-Za-z_][A-Za-z0-9_]*).*/\2/p;
            t;
            s/^.*$macro[^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p;
            t;
            s/^.*$macro.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\s*;.*/\1/p" | sort -u)
if [ -z "$public" ]; then
  echo "no names marked $macro read from $headers" >&2
  exit 1
fi

namespaces=$(grep -rhoE '^\s*namespace [A-Za-z_][A-Za-z0-9_:]*\s*\{' "$headers" --include='*.h' |
  sed -E 's/^\s*namespace //; s/\s*\{$//' | tr -s ':' '\n' | sort -u)

symbols=$("$nm" -D --defined-only "$library" | sed -E 's/^[0-9a-f]+ ([A-Za-z]) /\1 /; s/^([A-Za-z]) __odr_asan\./\1 /' | c++filt |
  sed -E 's/^([A-Za-z]) (typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to) /\1 /')
if [ -z "$symbols" ]; then
  echo "no symbols read from $library" >&2
  exit 1
fi

private=$(awk -v names="$public" -v spaces="$namespaces" '
  BEGIN {
    n = split(names, list, "\n"); for (i = 1; i <= n; ++i) allowed[list[i]] = 1
    n = split(spaces, list, "\n"); for (i = 1; i <= n; ++i) namespace[list[i]] = 1
  }
  {
    type = $1
    name = substr($0, 3)
    if (type ~ /^[VWu]$/ && name ~ /^([a-z ]+ )?(std|__gnu_cxx|boost)::/) next
    while (match(name, /^[A-Za-z_][A-Za-z0-9_]*::/) && (substr(name, 1, RLENGTH - 2) in namespace))
      name = substr(name, RLENGTH + 1)
    match(name, /^[A-Za-z_][A-Za-z0-9_]*/)
    head = substr(name, RSTART, RLENGTH)
    if (!(head in allowed) || name ~ /(^|[^A-Za-z0-9_])Impl([^A-Za-z0-9_]|$)/) print
  }' <<<"$symbols")
if [ -n "$private" ]; then
  echo "$library exports private symbols:" >&2
  echo "$private" >&2
  exit 1
fi
