#!/usr/bin/env bash
# Sweeps on this machine give exactly what seedsift prints over the whole
# range: a range crossing zero, and one that ends at 2^64 - 1. A finished work
# directory answers again without running anything, and refuses another
# table, another range and another cut.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

planted=$data/planted-blocks.txt
reference planted "$planted" -60000000 39999999
sweep --blocks "$planted" --first -60000000 --last 39999999 --slices 5 \
  --work "$space/planted" --output "$space/planted.txt"
expect_status 0 "the planted sweep"
same_file "$space/planted.txt" "$tmp/reference-planted.txt" "the planted sweep"
check "nothing on standard output with --output" test ! -s "$tmp/out"
check "one summary line" test "$(wc -l <"$tmp/err")" = 1
check "the summary counts the seeds and the slices" \
  grep -q "^seedsift-sweep: 5 slices (5 run now), 100000000 seeds tested, $(wc -l <"$tmp/reference-planted.txt") found, " "$tmp/err"

# The dense table over the last seeds: a long result, negative seeds, and the
# last slice ending at 2^64 - 1; the result on standard output.
dense=$data/dense-blocks.txt
reference dense "$dense" 18446744073707551616 18446744073709551615
sweep --blocks "$dense" --first 18446744073707551616 --last 18446744073709551615 \
  --slices 7 --jobs 2 --program seedsift --work "$space/dense"
expect_status 0 "the dense sweep"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the dense sweep"

# A block at y = -63 is bedrock under about four seeds in five, and not
# bedrock under the others: the results of the two tables together list every
# seed of the range once, so a seed lost or repeated where slices meet shows.
# Four slices of -10 to 9; the second ends at -1, that is 2^64 - 1.
printf '0 -63 0 1\n' >"$space/bedrock.txt"
printf '0 -63 0 0\n' >"$space/no bedrock.txt"
reference bedrock "$space/bedrock.txt" -10 9
for table in "bedrock" "no bedrock"; do
  sweep --blocks "$space/$table.txt" --first -10 --last 9 --slices 4 --program seedsift \
    --work "$space/$table" --output "$space/$table result.txt"
  expect_status 0 "the sweep of -10 to 9 with $table"
done
same_file "$space/bedrock result.txt" "$tmp/reference-bedrock.txt" "the sweep of -10 to 9"
sort -n -- "$space/bedrock result.txt" "$space/no bedrock result.txt" |
  check "every seed of -10 to 9 once" cmp -s - <(seq -10 9)

# Again: nothing runs, the same result.
lines=$(wc -l <"$space/planted/joblog")
sweep --blocks "$planted" --first -60000000 --last 39999999 --work "$space/planted"
expect_status 0 "the finished sweep again"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the finished sweep again"
check "the finished sweep ran nothing" test "$(wc -l <"$space/planted/joblog")" = "$lines"

# The record is the table's content: the same rows from another file will do.
cp -- "$planted" "$space/copy of the table.txt"
sweep --blocks "$space/copy of the table.txt" --first -60000000 --last 39999999 --work "$space/planted"
expect_status 0 "the same table from another file"

# Other rows, another range, another cut: refused in one line, nothing run.
refused() {
  sweep "$@" --work "$space/planted"
  expect_status 2 "the planted work directory given $*"
  check "one line for $*" test "$(wc -l <"$tmp/err")" = 1
  check "nothing run for $*" test "$(wc -l <"$space/planted/joblog")" = "$lines"
}
sed '$d' "$planted" >"$space/changed.txt"
refused --blocks "$space/changed.txt" --first -60000000 --last 39999999
refused --blocks "$planted" --first -60000000 --last 39999998
refused --blocks "$planted" --first -60000000 --last 39999999 --slices 6

finish
