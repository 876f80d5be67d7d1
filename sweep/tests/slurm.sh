#!/usr/bin/env bash
# Slices run as one Slurm job array: a single-node Slurm of the test's own
# (munged, slurmctld, slurmd) runs them. A failing slice is submitted again,
# then reported; the same command completes the sweep once it works.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

start_slurm

dense=$data/dense-blocks.txt
first=-1000000 last=999999
reference dense "$dense" "$first" "$last"
work="$space/work"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 4 --program seedsift \
    --slurm --retries 2 --work "$work"
  printf '%s\n' "$status" >"$tmp/status"
}
run
expect_status 0 "the sweep on Slurm"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on Slurm"
check "one summary line" test "$(wc -l <"$tmp/err")" = 1
check "the job has left the queue" test -z "$(squeue -h)"

# Slice 3's program exits 1.
stat -c '%i %Z' -- "$work"/out/slice-{1,2,4}.txt >"$tmp/stamps"
sleep 1 # a file rewritten from now on shows a later change time
rm -f -- "$work/out/slice-3.txt"
program=$work/build/slices/seedsift-slice-3
mv -- "$program" "$tmp/slice-3"
printf '#!/bin/sh\necho attempt >>"%s"\nexit 1\n' "$tmp/attempts" >"$program"
chmod +x -- "$program"
run
expect_status 1 "the sweep with a failing slice"
check "the failed slice is listed" grep -q '^seedsift-sweep: 1 of 4 slices failed: 3 (exit status 1); ' "$tmp/err"
check "the failing slice was submitted twice" test "$(wc -l <"$tmp/attempts")" = 2
check "no result on standard output" test ! -s "$tmp/out"

# Interrupted, the sweep leaves its job running; the same command follows
# that job instead of submitting the slice again. Slice 3's program waits for
# the test's word.
printf '#!/bin/sh\necho started >>"%s"\nwhile [ ! -e "%s" ]; do sleep 0.05; done\nexec "%s"\n' \
  "$tmp/started" "$tmp/go" "$tmp/slice-3" >"$program"
set -m
"$sweep" --blocks "$dense" --first "$first" --last "$last" --program seedsift --slurm \
  --work "$work" >"$tmp/out" 2>"$tmp/err" </dev/null &
sweep_pid=$!
set +m
wait_tries=3000 wait_for test -s "$tmp/started" || fail_check "slice 3 did not start"
kill -INT -- "-$sweep_pid"
status=0
wait "$sweep_pid" || status=$?
expect_status 130 "the sweep interrupted by Ctrl-C"
job=$(squeue -h -o %A | sort -u)
check "the interruption names the job that goes on" \
  grep -q "^seedsift-sweep: interrupted; Slurm job $job goes on" "$tmp/err"
run &
wait_tries=3000 wait_for grep -q "^seedsift-sweep: following Slurm job $job of an earlier run" "$tmp/err" ||
  fail_check "the sweep run again does not follow the job"
: >"$tmp/go"
wait "$!"
status=$(<"$tmp/status")
expect_status 0 "the sweep on Slurm run again"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on Slurm run again"
check "slice 3 ran once" test "$(wc -l <"$tmp/started")" = 1
stat -c '%i %Z' -- "$work"/out/slice-{1,2,4}.txt | check "the other slices' results are untouched" cmp -s - "$tmp/stamps"

finish
