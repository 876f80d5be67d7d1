#!/usr/bin/env bash
# Every slice has a time limit: a slice that hangs (here a stand-in program
# that sleeps), started before the median of the slices done is known, is
# stopped once its time passes the limit, retried, and named in the summary;
# one that hangs on every attempt is reported as timed out. On hosts, a slice
# stopped on one host is retried on another first (see ssh.sh).
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

command -v parallel >/dev/null || skip "no GNU parallel"
dense=$data/dense-blocks.txt
first=0 last=5999999
reference dense "$dense" "$first" "$last"
work="$space/work"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 6 --jobs 2 \
    --work "$work" --output "$space/result.txt" "$@"
}
run --program "$search"
expect_status 0 "the first sweep"

# Each slice takes a second; slice 1, the first to start, hangs on its first
# attempt (the program itself sleeps, as a wedged driver would). 300% of the
# median second is a limit of 4 s, known once three slices are done.
rm -f -- "$work"/out/slice-*.txt "$space/result.txt"
wrap_program "$work" "
[ \"\$slice\" = 1 ] && echo attempt >>'$tmp/attempts-1'
if [ \"\$slice\" = 1 ] && [ ! -e '$tmp/hung' ]; then
  : >'$tmp/hung'
  exec sleep 600
fi
sleep 1"
lines=$(wc -l <"$work/joblog")
started=$EPOCHSECONDS
run --slice-timeout 300%
expect_status 0 "the sweep with a slice that hangs once"
same_file "$space/result.txt" "$tmp/reference-dense.txt" "the sweep with a slice that hangs once"
check "the hung slice was stopped" test -e "$tmp/hung"
check "the summary names the slice stopped and its limit" \
  grep -qE '; stopped at the time limit and run again: 1 \(after [3-5] s\)$' "$tmp/err"
check "slice 1 ran twice" test "$(wc -l <"$tmp/attempts-1")" = 2
check "slice 1 ran once more only" test "$(logged_slices "$work" "$lines")" = "1 2 3 4 5 6 "
check "the sweep took the limit's time, not the hang's" test $((EPOCHSECONDS - started)) -lt 60

# A slice that hangs on every attempt, with a limit in seconds: reported
# with its cause, no result written.
rm -f -- "$work"/out/slice-*.txt "$space/result.txt"
wrap_program "$work" "
[ \"\$slice\" = 2 ] && exec sleep 600
:"
run --slice-timeout 2 --retries 2
expect_status 1 "the sweep with a slice that always hangs"
check "the slice that always hangs is reported as timed out" \
  grep -q '^seedsift-sweep: 1 of 6 slices failed: 2 (timed out after 2 s); ' "$tmp/err"
check "no result is written" test ! -e "$space/result.txt"

# No limit: --slice-timeout none (a bad value is refused in one line).
sweep --slice-timeout 5x --work "$space/never"
expect_status 2 "--slice-timeout 5x"
check "--slice-timeout 5x is refused in one line" \
  test "$(grep -c "^seedsift-sweep: error: --slice-timeout takes P% .*, not '5x'" "$tmp/err")" = 1
unwrap_program "$work"
run --slice-timeout none
expect_status 0 "the sweep without a limit"
same_file "$space/result.txt" "$tmp/reference-dense.txt" "the sweep without a limit"

finish
