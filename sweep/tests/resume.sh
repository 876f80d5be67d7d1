#!/usr/bin/env bash
# An interrupted sweep resumes: after Ctrl-C, after the sweep alone was
# killed with kill -9, and after everything was killed at once as a reboot
# does, the same command runs only the slices without a result, each once,
# and completes the result. Nothing the killed sweep started runs on.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

planted=$data/planted-blocks.txt
first=-30000000 last=29999999
reference planted "$planted" "$first" "$last"
work="$space/work"
arguments=(--blocks "$planted" --first "$first" --last "$last" --slices 6 --jobs 1 --work "$work")
sweep "${arguments[@]}" --program "$search"
expect_status 0 "the first sweep"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the first sweep"

# Slices 3 to 6 are to be run again. Slice 4 announces itself (with its
# process group, which parallel gave it) and waits for the test's word
# before it searches, so the sweeps below are interrupted while it runs:
# with one job slot, after slice 3 is done.
rm -f -- "$work"/out/slice-{3,4,5,6}.txt
wrap_program "$work" "
if [ \"\$slice\" = 4 ]; then
  cut -d ' ' -f 5 /proc/\$\$/stat >>'$tmp/started'
  while [ ! -e '$tmp/go' ]; do sleep 0.05; done
fi"

# Runs the sweep in a process group of its own, as a shell runs a command,
# and waits until slice 4 has started for the <n>th time.
start_sweep() {
  set -m
  "$sweep" "${arguments[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null &
  sweep_pid=$!
  set +m
  wait_tries=3000 wait_for started "$1" ||
    { fail_check "slice 4 did not start"; cat "$tmp/err" >&2; exit 1; }
}
started() {
  [[ -f $tmp/started ]] && (($(wc -l <"$tmp/started") >= $1))
}

# Ctrl-C.
start_sweep 1
kill -INT -- "-$sweep_pid"
status=0
wait "$sweep_pid" || status=$?
expect_status 130 "the sweep interrupted by Ctrl-C"
check "the interruption is reported" grep -q 'interrupted; run the same command again to resume' "$tmp/err"
check "slice 3 was done before" test -f "$work/out/slice-3.txt"
for k in 4 5 6; do check "slice $k has no result" test ! -e "$work/out/slice-$k.txt"; done
check "no partial result is left" test -z "$(find "$work/out" -name '.*')"
stat -c '%i %Z' -- "$work"/out/slice-{1,2,3}.txt >"$tmp/stamps"
sleep 1 # a file rewritten from now on shows a later change time

# The sweep alone killed with kill -9: what it started stops, and the sweep
# run at once again waits for that and runs each slice once.
lines=$(wc -l <"$work/joblog")
start_sweep 2
parallel_pid=$(pgrep -P "$sweep_pid" -x parallel) || fail_check "no parallel under the sweep"
mapfile -t children < <(pgrep -P "$sweep_pid")
{
  kill -KILL "$sweep_pid"
  wait "$sweep_pid" || true
} 2>/dev/null # no word from the shell on the killed job
: >"$tmp/go"
sweep "${arguments[@]}"
expect_status 0 "the sweep after kill -9"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the sweep after kill -9"
# A process is gone when it no longer exists or is a zombie (dead, not yet
# reaped by whoever adopted it).
gone() {
  [[ ! -e /proc/$1 ]] || [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) == Z ]]
}
for pid in "$parallel_pid" "${children[@]}"; do
  wait_for gone "$pid" || fail_check "the killed sweep's process $pid runs on"
done
check "the rerun ran slices 4 to 6 once each" \
  test "$(awk -F '\t' -v skip="$lines" 'NR > skip && $7 == 0 && $8 == 0 { n = split($9, w, " "); print w[n] }' "$work/joblog" |
    sort -n | tr '\n' ' ')" = "4 5 6 "
stat -c '%i %Z' -- "$work"/out/slice-{1,2,3}.txt | check "the finished slices are untouched" cmp -s - "$tmp/stamps"

# A reboot: the sweep, parallel and the slice killed at once.
rm -f -- "$work"/out/slice-{4,5,6}.txt "$tmp/go"
lines=$(wc -l <"$work/joblog")
start_sweep 3
{
  kill -KILL -- "-$sweep_pid" "-$(tail -n 1 "$tmp/started")"
  wait "$sweep_pid" || true
} 2>/dev/null # no word from the shell on the killed job
for k in 4 5 6; do check "slice $k has no result after the reboot" test ! -e "$work/out/slice-$k.txt"; done

: >"$tmp/go"
sweep "${arguments[@]}"
expect_status 0 "the sweep after the reboot"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the sweep after the reboot"
check "only slices 4 to 6 ran after the reboot" test "$(logged_slices "$work" "$lines")" = "4 5 6 "
stat -c '%i %Z' -- "$work"/out/slice-{1,2,3}.txt | check "the finished slices are untouched" cmp -s - "$tmp/stamps"

finish
