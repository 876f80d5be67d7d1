#!/usr/bin/env bash
# A slice that fails (status 1, or killed) is retried, then reported by
# number; no joined result is written and no other slice is touched. Once the
# program works again, the same command runs those slices alone and completes
# the result. GNU parallel killed alone: the slices it had started finish and
# keep their results, the others are reported as not run because of it.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

# The dense table over 2,000,000 seeds around 2^63, where the printed seeds
# turn from positive to negative.
dense=$data/dense-blocks.txt
first=9223372036853775808 last=9223372036855775807
reference dense "$dense" "$first" "$last"
work="$space/work"
result="$space/result.txt"
# The first sweep copies the program into the work directory; the others
# run that copy, which the test replaces.
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 6 --jobs 2 \
    --work "$work" --output "$result" "$@"
}
run --program "$search"
expect_status 0 "the first sweep"
same_file "$result" "$tmp/reference-dense.txt" "the first sweep"

# The results of the slices that stay good: inode and time of change.
stamps() {
  local k
  for k in 1 3 4 6; do stat -c '%i %Z' -- "$work/out/slice-$k.txt"; done
}
stamps >"$tmp/stamps"
sleep 1 # a file rewritten from now on shows a later change time

# Slice 2 writes a line and exits 1; slice 5 is killed.
rm -f -- "$work/out/slice-2.txt" "$work/out/slice-5.txt" "$result"
wrap_program "$work" "
case \$slice in
2) echo attempt >>'$tmp/attempts-2'; echo 42; exit 1 ;;
5) echo attempt >>'$tmp/attempts-5'; kill -KILL \$\$ ;;
esac"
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

# The program put back, the same command completes the sweep.
unwrap_program "$work"
lines=$(wc -l <"$work/joblog")
run
expect_status 0 "the sweep run again"
same_file "$result" "$tmp/reference-dense.txt" "the sweep run again"
check "the rerun ran only the failed slices" test "$(logged_slices "$work" "$lines")" = "2 5 "
check "the rerun's speed counts the two slices it ran, a third of the seeds" \
  grep -q '^seedsift-sweep: 6 slices (2 run now), 2000000 seeds tested, .*; the slices of this run searched 666667 seeds in ' "$tmp/err"
stamps | check "the other slices' results are still untouched" cmp -s - "$tmp/stamps"

# GNU parallel killed while slice 1 runs (with one job slot): slice 1
# finishes and keeps its result; the others never ran, and say why.
rm -f -- "$work"/out/slice-*.txt
wrap_program "$work" "
[ \"\$slice\" = 1 ] && { echo started >'$tmp/started'; while [ ! -e '$tmp/go' ]; do sleep 0.05; done; }"
"$sweep" --blocks "$dense" --first "$first" --last "$last" --jobs 1 \
  --work "$work" >"$tmp/out" 2>"$tmp/err" </dev/null &
sweep_pid=$!
wait_tries=3000 wait_for test -s "$tmp/started" || fail_check "slice 1 did not start"
parallel_pid=$(pgrep -P "$sweep_pid" -x parallel) || fail_check "no parallel under the sweep"
kill -KILL "$parallel_pid"
: >"$tmp/go"
status=0
wait "$sweep_pid" || status=$?
expect_status 1 "the sweep whose parallel was killed"
check "slice 1 finished" test -s "$work/out/slice-1.txt"
check "the others are reported as not run" \
  grep -q '^seedsift-sweep: 5 of 6 slices failed: 2 (not run: GNU parallel was killed), 3 (' "$tmp/err"
check "the shell says nothing of the killed parallel" test -z "$(grep -i 'killed$' "$tmp/err")"
unwrap_program "$work"
run
expect_status 0 "the sweep after parallel was killed"
same_file "$result" "$tmp/reference-dense.txt" "the sweep after parallel was killed"

finish
