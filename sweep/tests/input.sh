#!/usr/bin/env bash
# Bad input stops the sweep with status 2 and the table compiler's own
# one-line message, before anything is recorded or run; bad usage likewise
# with one line of the sweep's.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

work="$space/work"
printf '1 -60 2\n3 -61\n' >"$space/bad table.txt"
bad_input=(
  "--blocks|$space/bad table.txt"
  "--blocks|$space/no such file.txt"
  "--first|10|--last|5"
  "--first|12x"
  "--last|18446744073709551616"
  "--first|-1|--last|0|--blocks|$space"
)
for case in "${bad_input[@]}"; do
  IFS='|' read -ra arguments <<<"$case"
  sweep "${arguments[@]}" --work "$work"
  expect_status 2 "${arguments[*]}"
  # The same arguments, given to the table compiler the sweep built.
  "$work/build/seedsift-table" "${arguments[@]}" --count >/dev/null 2>"$tmp/expected" || true
  check "the table compiler rejects ${arguments[*]}" test -s "$tmp/expected"
  same_file "$tmp/err" "$tmp/expected" "the message for ${arguments[*]}"
  check "one line for ${arguments[*]}" test "$(wc -l <"$tmp/err")" = 1
  check "no record after ${arguments[*]}" test ! -e "$work/table.h"
  check "nothing run after ${arguments[*]}" test ! -e "$work/joblog"
done

bad_usage=(
  "--slices|0"
  "--jobs|many"
  "--retries|-1"
  "--program|seedsift-gpu"
  "--frobnicate"
  "--slurm|--hosts|$space/hosts"
  "--hosts|$space/no such hosts"
)
for case in "${bad_usage[@]}"; do
  IFS='|' read -ra arguments <<<"$case"
  sweep "${arguments[@]}" --work "$work"
  expect_status 2 "${arguments[*]}"
  check "one line of the sweep's for ${arguments[*]}" test "$(grep -c '^seedsift-sweep: error: ' "$tmp/err")" = 1
  check "only that line for ${arguments[*]}" test "$(wc -l <"$tmp/err")" = 1
done

sweep --help
expect_status 0 "--help"
check "--help shows the usage" grep -q '^Usage: seedsift-sweep ' "$tmp/out"

finish
