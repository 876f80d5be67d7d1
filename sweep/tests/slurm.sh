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

mv -f -- "$tmp/slice-3" "$program"
run
expect_status 0 "the sweep on Slurm run again"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on Slurm run again"
stat -c '%i %Z' -- "$work"/out/slice-{1,2,4}.txt | check "the other slices' results are untouched" cmp -s - "$tmp/stamps"

finish
