#!/usr/bin/env bash
# The built program holds the build marker exactly once, whole, with the
# build's version: the update scanner reads program files by it.
# Usage: build_marker_test.sh PROGRAM VERSION
set -uo pipefail
program="$1" version="$2"
starts=$(grep -ao "KIVRA""VER:" "$program" | wc -l)
markers=$(grep -ao "KIVRA""VER:[0-9.a-z]*:END" "$program")
if [[ "$starts" -ne 1 || "$markers" != "KIVRA""VER:$version:END" ]]; then
  echo "FAIL: $starts marker starts in $program; markers: $markers" >&2
  exit 1
fi
echo "ok: $markers"
