#!/usr/bin/env bash
# A sweep that lets blocks disagree gives exactly what one run of
# seedsift-search with the same --mismatches prints, in the lcg48 space too:
# every slice is given the number recorded in the plan. A work directory
# serves one number: resumed with another, or with none, it is refused in one
# line and runs nothing; a bad number is seedsift-search's one-line message.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

planted=$data/planted-blocks.txt
work="$space/work"
first=-10000000 last=9999999
"$search" --blocks "$planted" --first "$first" --last "$last" --mismatches 2 --threads 1 --quiet >"$tmp/reference.txt"
check "the reference finds seeds" test -s "$tmp/reference.txt"
arguments=(--blocks "$planted" --first "$first" --last "$last" --slices 4 --program "$search" --work "$work")
sweep "${arguments[@]}" --mismatches 2
expect_status 0 "the sweep with --mismatches 2"
same_file "$tmp/out" "$tmp/reference.txt" "the sweep with --mismatches 2"
check "the plan records the disagreements" grep -qx '# mismatches 2' "$work/plan.txt"
check "the slices are given them" grep -qx -- '--mismatches' "$work/args"

lines=$(wc -l <"$work/joblog")
for other in "--mismatches 1" ""; do
  # shellcheck disable=SC2086 # the option and its value, or nothing
  sweep "${arguments[@]}" $other
  expect_status 2 "the work directory of --mismatches 2 given '$other'"
  check "one line for '$other'" test "$(wc -l <"$tmp/err")" = 1
  check "nothing run for '$other'" test "$(wc -l <"$work/joblog")" = "$lines"
done
sweep "${arguments[@]}" --mismatches=2
expect_status 0 "the finished sweep again"
same_file "$tmp/out" "$tmp/reference.txt" "the finished sweep again"

# The lcg48 space.
"$search" --blocks "$planted" --space lcg48 --first 0 --last 3999999 --mismatches 3 --threads 1 --quiet >"$tmp/reference-lcg48.txt"
check "the lcg48 reference finds seeds" test -s "$tmp/reference-lcg48.txt"
sweep --blocks "$planted" --space lcg48 --first 0 --last 3999999 --mismatches 3 --slices 3 --program "$search" --work "$space/lcg48"
expect_status 0 "the lcg48 sweep with --mismatches 3"
same_file "$tmp/out" "$tmp/reference-lcg48.txt" "the lcg48 sweep with --mismatches 3"

# A number seedsift-search refuses, in its words.
sweep --blocks "$planted" --first 0 --last 9 --mismatches 17 --program "$search" --work "$space/never"
expect_status 2 "--mismatches 17"
"$search" --blocks "$planted" --first 0 --last 9 --mismatches 17 --plan >/dev/null 2>"$tmp/expected" || true
same_file "$tmp/err" "$tmp/expected" "the message for --mismatches 17"
check "no work directory after --mismatches 17" test ! -e "$space/never"

finish
