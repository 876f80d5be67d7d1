#!/usr/bin/env bash
# A slice that fails (status 1, or killed) is retried, then reported by
# number; no joined result is written and no other slice is touched. Once the
# program works again, the same command runs those slices alone and completes
# the result. GNU parallel killed alone: the slices it had started finish and
# keep their results, the others are reported as not run because of it.
# On a full disk (a small tmpfs of a mount namespace of the test's own,
# filled by a slice) the failed slices are listed with their causes, and a
# program that cannot be copied leaves no work directory behind.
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

# A closed pipe ends the sweep as it ends seedsift-search: quietly, by
# SIGPIPE (the result is longer than a pipe holds).
into_closed_pipe() {
  {
    local status=0
    "$@" 2>"$tmp/err" </dev/null || status=$?
    printf '%s\n' "$status" >"$tmp/pipe-status"
  } | head -n 1 >/dev/null
}
for program in "$sweep" "$search"; do
  arguments=(--blocks "$dense" --first "$first" --last "$last")
  [[ $program == "$sweep" ]] && arguments+=(--work "$work")
  into_closed_pipe "$program" "${arguments[@]}"
  check "${program##*/} into a closed pipe dies by SIGPIPE" test "$(<"$tmp/pipe-status")" = 141
  check "${program##*/} into a closed pipe says nothing" test ! -s "$tmp/err"
done
status=0
"$sweep" --help >/dev/full 2>"$tmp/err" || status=$?
expect_status 1 "the help written to a full device"
check "the help unwritten is said" grep -q '^seedsift-sweep: error: cannot write the help$' "$tmp/err"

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

# --- A full disk -----------------------------------------------------------------

# Runs "$@" with a tmpfs of $1 on $disk, in a mount namespace of its own
# (the tmpfs goes with it); unshare maps a user who is not root to root
# there.
disk="$tmp/small disk"
mkdir -- "$disk"
unshare_options=(--mount)
(($(id -u) == 0)) || unshare_options=(--map-root-user --mount)
on_small_disk() {
  local size=$1
  shift
  # shellcheck disable=SC2016 # expanded by the namespace's bash
  unshare "${unshare_options[@]}" bash -c 'mount -t tmpfs -o "size=$1" tmpfs "$2" && shift 2 && "$@"' \
    bash "$size" "$disk" "$@"
}
if ! on_small_disk 1m true 2>/dev/null; then
  printf '%s: skipped the full disk: no mount namespace here (unshare)\n' "$test_name"
  finish
fi

# A stand-in for the program whose slice 3 fills the disk before it
# searches, as another writer would.
mkdir -- "$tmp/filling"
# shellcheck disable=SC2016 # expanded by the stand-in
printf '#!/bin/sh\nreal=%q disk=%q\n%s\n%s\n%s\n' "$search" "$disk" \
  'for a; do [ "${previous:-}" = --slice ] && slice=${a%%/*}; previous=$a; done' \
  '[ "${slice:-}" = 3 ] && dd if=/dev/zero of="$disk/filler" bs=4k 2>/dev/null' \
  'exec "$real" "$@"' >"$tmp/filling/seedsift-search"
chmod +x -- "$tmp/filling/seedsift-search"
# The sweep on a disk that fills, then again once the filler is gone: the
# first is reported slice by slice, the second completes the result.
full_disk_sweeps() {
  local status=0
  "$sweep" --blocks "$dense" --first "$first" --last "$last" --slices 8 --jobs 2 \
    --program "$tmp/filling/seedsift-search" --work "$disk/work" --output "$tmp/full.txt" \
    2>"$tmp/full-err" </dev/null || status=$?
  printf '%s\n' "$status" >"$tmp/full-status"
  rm -f -- "$disk/filler" "$disk/work/bin/seedsift-search"
  cp -- "$search" "$disk/work/bin/seedsift-search"
  status=0
  "$sweep" --blocks "$dense" --first "$first" --last "$last" --work "$disk/work" \
    --output "$tmp/freed.txt" 2>"$tmp/err" </dev/null || status=$?
  printf '%s\n' "$status" >"$tmp/rerun-status"
}
# The namespace's bash runs them: they and what they read are exported.
export -f full_disk_sweeps
export sweep dense first last disk tmp search
on_small_disk 4m full_disk_sweeps 2>>"$tmp/full-err" ||
  fail_check "the full disk's sweeps did not run: $(cat -- "$tmp/full-err")"
status=$(<"$tmp/full-status")
expect_status 1 "the sweep on a disk that fills"
check "the failed slices are listed with their causes, the disk named" \
  grep -qE "^seedsift-sweep: [0-9] of 8 slices failed: (.* )?3 \(exit status 1\).*; the work directory's disk is full \([0-9]+ KiB free\); see " "$tmp/full-err"
check "one line for the sweep on a disk that fills" test "$(wc -l <"$tmp/full-err")" = 1
check "no result on a full disk" test ! -e "$tmp/full.txt"
status=$(<"$tmp/rerun-status")
expect_status 0 "the sweep on the disk freed"
same_file "$tmp/freed.txt" "$tmp/reference-dense.txt" "the sweep on the disk freed"

# A disk too small for the program: one line, and nothing left behind.
copy_sweep() {
  local status=0
  "$sweep" --blocks "$dense" --first "$first" --last "$last" --slices 8 \
    --program "$search" --work "$disk/work" 2>"$tmp/err" </dev/null || status=$?
  printf '%s\n' "$status" >"$tmp/copy-status"
  find "$disk" -mindepth 1 >"$tmp/copy-left"
}
export -f copy_sweep
on_small_disk 64k copy_sweep || fail_check "the sweep on a small disk did not run"
status=$(<"$tmp/copy-status")
expect_status 2 "the sweep that cannot copy its program"
check "the copy that failed is one line that says why" \
  test "$(grep -c "^seedsift-sweep: error: cannot copy '.*' into '.*/bin': No space left on device$" "$tmp/err")" = 1 -a "$(wc -l <"$tmp/err")" = 1
check "nothing is left of the work directory" test ! -s "$tmp/copy-left"

finish
