#!/usr/bin/env bash
# Slices run as one Slurm job array: a single-node Slurm of the test's own
# (munged, slurmctld, slurmd) runs them, each the same program with its
# --slice. A failing slice is submitted again, then reported; the same command
# completes the sweep once it works. Interrupted, the sweep leaves its job
# running and the next run follows it; a job cancelled with scancel is not
# resubmitted. More slices than a job array holds are refused at once. On a
# device, each slice asks for one GPU, and the node's stand-in GPUs (lib.sh)
# are granted; a sweep without a device asks for none.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

start_slurm

dense=$data/dense-blocks.txt
first=-1000000 last=999999
reference dense "$dense" "$first" "$last"
work="$space/work"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 4 \
    --slurm --retries 2 --work "$work" "$@"
  printf '%s\n' "$status" >"$tmp/status"
}
sweep --blocks "$dense" --first "$first" --last "$last" --slices 5000 --slurm --program "$search" --work "$work"
expect_status 2 "more slices than a job array holds"
check "the limit is named" grep -q 'MaxArraySize = 1001' "$tmp/err"
check "nothing made for too many slices" test ! -e "$work"
run --program "$search"
expect_status 0 "the sweep on Slurm"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on Slurm"
check "one summary line" test "$(wc -l <"$tmp/err")" = 1
check "the job has left the queue" test -z "$(squeue -h)"
# Slurm keeps a finished job's record for a while; the logs name the job.
job_of() {
  find "$1/slurm" -name '*_*.log' -printf '%f\n' | sed 's/_.*//' | sort -u
}
check "the sweep without a device asked for no GPU" \
  test -z "$(scontrol show job "$(job_of "$work")" | grep -i 'gres')"

# Slice 3 exits 1.
stat -c '%i %Z' -- "$work"/out/slice-{1,2,4}.txt >"$tmp/stamps"
sleep 1 # a file rewritten from now on shows a later change time
rm -f -- "$work/out/slice-3.txt"
wrap_program "$work" "[ \"\$slice\" = 3 ] && { echo attempt >>'$tmp/attempts'; exit 1; }"
run
expect_status 1 "the sweep with a failing slice"
check "the failed slice is listed" grep -q '^seedsift-sweep: 1 of 4 slices failed: 3 (exit status 1); ' "$tmp/err"
check "the failing slice was submitted twice" test "$(wc -l <"$tmp/attempts")" = 2
check "no result on standard output" test ! -s "$tmp/out"

# Interrupted, the sweep leaves its job running; the same command follows
# that job instead of submitting the slice again. Slice 3's program waits for
# the test's word.
wrap_program "$work" "
if [ \"\$slice\" = 3 ]; then
  echo started >>'$tmp/started'
  while [ ! -e '$tmp/go' ]; do sleep 0.05; done
fi"
set -m
"$sweep" --blocks "$dense" --first "$first" --last "$last" --slurm \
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

# A job cancelled with scancel: the sweep stops and says so; nothing is
# submitted again.
rm -f -- "$work/out/slice-3.txt" "$tmp/go" "$tmp/started"
run &
wait_tries=3000 wait_for test -s "$tmp/started" || fail_check "slice 3 did not start again"
scancel "$(squeue -h -o %A | sort -u)"
wait "$!"
status=$(<"$tmp/status")
expect_status 1 "the sweep whose job was cancelled"
check "the cancel is reported" grep -q '^seedsift-sweep: 1 of 4 slices failed: 3 (Slurm job [0-9]* cancelled); ' "$tmp/err"
check "the cancelled slice was not submitted again" test "$(wc -l <"$tmp/started")" = 1

# On a device: every slice runs with --device as given, on the one GPU
# Slurm granted it.
make_gpu_stand_in
sweep --blocks "$dense" --first "$first" --last "$last" --slices 3 --slurm --device gpu \
  --program "$tmp/gpu/seedsift-search" --work "$space/gpu"
expect_status 0 "the sweep on a device on Slurm"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on a device on Slurm"
check "every slice ran on device gpu, granted a GPU" \
  test "$(devices_used | sed -E 's/ [01](,|$)/ granted\1/g')" = "1 gpu granted,2 gpu granted,3 gpu granted"
check "the job asked for one GPU a slice" \
  grep -qE 'TresPer[A-Za-z]*=gres[:/]gpu:1' <<<"$(scontrol show job "$(job_of "$space/gpu")")"

if has_opencl; then
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 3 --slurm --device 0 \
    --program "$search" --work "$space/pocl"
  expect_status 0 "the sweep on PoCL's device 0 on Slurm"
  same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on PoCL's device 0 on Slurm"
else
  printf '%s: skipped the sweep on PoCL: this seedsift-search has no OpenCL engine\n' "$test_name"
fi

finish
