#!/usr/bin/env bash
# A slice that fails (status 1, or killed) is retried, then reported by
# number; no joined result is written and no other slice is touched. Once the
# slice's program works again, the same command runs that slice alone and
# completes the result.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

# The dense table over 2,000,000 seeds around 2^63, where the printed seeds
# turn from positive to negative.
dense=$data/dense-blocks.txt
first=9223372036853775808 last=9223372036855775807
reference dense "$dense" "$first" "$last"
work="$space/work"
result="$space/result.txt"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 6 --jobs 2 \
    --program seedsift --work "$work" --output "$result"
}
run
expect_status 0 "the first sweep"
same_file "$result" "$tmp/reference-dense.txt" "the first sweep"

# The results of the slices that stay good: inode and time of change.
stamps() {
  local k
  for k in 1 3 4 6; do stat -c '%i %Z' -- "$work/out/slice-$k.txt"; done
}
stamps >"$tmp/stamps"
sleep 1 # a file rewritten from now on shows a later change time

# Slice 2's program writes a line and exits 1; slice 5's is killed.
rm -f -- "$work/out/slice-2.txt" "$work/out/slice-5.txt" "$result"
fake() {
  printf '#!/bin/sh\necho attempt >>"%s"\n%s\n' "$tmp/attempts-$1" "$2" >"$work/build/slices/seedsift-slice-$1"
}
fake 2 'echo 42; exit 1'
fake 5 'kill -KILL $$'
lines=$(wc -l <"$work/joblog")
run
expect_status 1 "the sweep with two failing slices"
check "the failed slices are listed with their causes" \
  grep -q '^seedsift-sweep: 2 of 6 slices failed: 2 (exit status 1), 5 (killed by signal 9); ' "$tmp/err"
check "each failing slice was tried three times" \
  test "$(cat -- "$tmp/attempts-2" "$tmp/attempts-5" | wc -l)" = 6
check "no result is written" test ! -e "$result"
check "the failed slices have no result" test ! -e "$work/out/slice-2.txt" -a ! -e "$work/out/slice-5.txt"
check "no partial result is left" test -z "$(find "$work/out" -name '.*' -type f)"
check "only the failing slices ran" test "$(logged_slices "$work" "$lines")" = "2 5 "
stamps | check "the other slices' results are untouched" cmp -s - "$tmp/stamps"

# The programs built again, the same command completes the sweep.
rm -f -- "$work/build/slices/seedsift-slice-2" "$work/build/slices/seedsift-slice-5"
lines=$(wc -l <"$work/joblog")
run
expect_status 0 "the sweep run again"
same_file "$result" "$tmp/reference-dense.txt" "the sweep run again"
check "the rerun ran only the failed slices" test "$(logged_slices "$work" "$lines")" = "2 5 "
stamps | check "the other slices' results are still untouched" cmp -s - "$tmp/stamps"

finish
