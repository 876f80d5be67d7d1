#!/usr/bin/env bash
# Sweeps on a device. --device reaches every slice and is recorded: a
# resumed sweep keeps it, another device (or one where there was none) is
# refused in one line and runs nothing. The OpenCL engine goes into the work
# directory beside the program; a program without it is refused at once. A
# device that is not there fails its slices with the program's status 2. A
# hosts line Ngpu/ runs each of its job slots on its own GPU. These run with
# a stand-in for a program with the engine (lib.sh); where the engine is
# built, sweeps on PoCL's device 0 are compared with the CPU's result too.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

command -v parallel >/dev/null || skip "no GNU parallel"
make_gpu_stand_in
stand_in=$tmp/gpu/seedsift-search
dense=$data/dense-blocks.txt
first=-2000000 last=1999999
reference dense "$dense" "$first" "$last"
work="$space/work"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --work "$work" "$@"
}

# Asked of a program without the engine, by --device or by a hosts line,
# the sweep stops at once with one line and makes nothing. The program
# stands in for one built without it: its --version says engines=cpu.
mkdir -p -- "$tmp/cpu-only"
cpu_only=$tmp/cpu-only/seedsift-search
# shellcheck disable=SC2016 # expanded by the script
printf '#!/bin/sh\nreal=%q\n%s\n%s\n' "$search" \
  'if [ "$1" = --version ]; then "$real" --version | sed "s/ engines=[^ ]* / engines=cpu /"; exit; fi' \
  'exec "$real" "$@"' >"$cpu_only"
chmod +x -- "$cpu_only"
printf '2gpu/:\n' >"$space/gpu hosts"
for case in "--device|1" "--hosts|$space/gpu hosts"; do
  IFS='|' read -ra arguments <<<"$case"
  run "${arguments[@]}" --program "$cpu_only"
  expect_status 2 "${arguments[*]} of a program without the engine"
  check "one line for ${arguments[*]} without the engine" \
    test "$(grep -c '^seedsift-sweep: error: .*: this seedsift-search has no GPU engine (its --version says engines=cpu); ' "$tmp/err")" = 1
  check "only that line for ${arguments[*]}" test "$(wc -l <"$tmp/err")" = 1
  check "nothing made for ${arguments[*]} without the engine" test ! -e "$work"
done

# Every slice on device 1, the engine beside the program.
run --device 1 --slices 4 --program "$stand_in"
expect_status 0 "the sweep on device 1"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on device 1"
check "every slice ran on device 1" test "$(devices_used)" = "1 1 -,2 1 -,3 1 -,4 1 -"
check "the device is recorded" test "$(<"$work/device")" = 1
check "the engine is beside the program" test -f "$work/bin/libseedsift-opencl.so"

# Resumed without --device, the slices run on the recorded device; another
# device, or a sweep without one, is refused.
rm -f -- "$work"/out/slice-{2,4}.txt "$tmp/devices"
run
expect_status 0 "the sweep on device 1 resumed"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on device 1 resumed"
check "the resumed slices ran on device 1" test "$(devices_used)" = "2 1 -,4 1 -"
lines=$(wc -l <"$work/joblog")
rm -f -- "$work/out/slice-3.txt"
for other in "--device 0" "--device gpu"; do
  # shellcheck disable=SC2086 # the option and its value
  run $other
  expect_status 2 "the sweep on device 1 given $other"
  check "$other is refused in one line" \
    grep -q "^seedsift-sweep: error: .* holds a sweep on --device 1, not ${other#--device }; leave out --device to resume it" "$tmp/err"
  check "nothing run for $other" test "$(wc -l <"$work/joblog")" = "$lines"
done
run --first 0 --last 999999 --slices 2 --program "$stand_in" --work "$space/cpu"
expect_status 0 "a sweep without a device"
run --first 0 --last 999999 --device 1 --work "$space/cpu"
expect_status 2 "the sweep without a device given one"
check "a device for a sweep without one is refused" \
  grep -q "^seedsift-sweep: error: .* holds a sweep without --device; leave out --device to resume it" "$tmp/err"
check "no device is recorded for a sweep without one" test ! -e "$space/cpu/device"

# A device that is not there: each attempt of each slice fails with the
# program's status 2, and the failures are listed.
rm -f -- "$tmp/devices"
run --device 7 --slices 2 --retries 2 --program "$stand_in" --work "$space/absent"
expect_status 1 "the sweep on an absent device"
check "the slices on an absent device fail with status 2" \
  grep -q '^seedsift-sweep: 2 of 2 slices failed: 1 (exit status 2), 2 (exit status 2); ' "$tmp/err"
check "each slice on an absent device was tried twice, its message kept" \
  test "$(grep -c '^seedsift-search: --device 7: there is no such device$' "$space/absent/parallel.log")" = 4

# A host of two GPUs, this machine: its two job slots run their slices on
# gpu:0 and gpu:1, the sweep itself on no device.
rm -f -- "$tmp/devices"
hosts_work="$space/hosts"
run --slices 4 --hosts "$space/gpu hosts" --program "$stand_in" --work "$hosts_work"
expect_status 0 "the sweep on two GPUs"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on two GPUs"
check "every slice ran once, on a GPU of the host" \
  test "$(cut -d ' ' -f 1,2 -- "$tmp/devices" | sort -n | sed 's/gpu:[01]$/gpu/' | tr '\n' ',')" = "1 gpu,2 gpu,3 gpu,4 gpu,"
# Slices 1 and 2 again, at once (slice 1 waits for slice 2 to start): one
# on each GPU.
rm -f -- "$hosts_work"/out/slice-{1,2}.txt "$tmp/devices"
wrap_program "$hosts_work" "
case \$slice in
1) n=0; while [ ! -e '$tmp/two' ] && [ \$n -lt 600 ]; do sleep 0.05; n=\$((n + 1)); done ;;
2) : >'$tmp/two' ;;
esac"
run --hosts "$space/gpu hosts" --work "$hosts_work"
expect_status 0 "the sweep of two slices at once on two GPUs"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep of two slices at once on two GPUs"
check "the two slices at once ran on gpu:0 and gpu:1" \
  test "$(cut -d ' ' -f 2 -- "$tmp/devices" | sort | tr '\n' ' ')" = "gpu:0 gpu:1 "

# The real engine, on PoCL's device 0, where it is built.
if has_opencl; then
  run --device 0 --slices 3 --program "$search" --work "$space/pocl"
  expect_status 0 "the sweep on PoCL's device 0"
  same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on PoCL's device 0"
  cmp -s -- "$space/pocl/bin/libseedsift-opencl.so" "$(dirname -- "$search")/libseedsift-opencl.so" ||
    fail_check "the built engine is not beside the program in the work directory"
  run --device 9 --slices 1 --retries 1 --program "$search" --work "$space/pocl-absent"
  expect_status 1 "the sweep on a device PoCL does not have"
  check "the slice on a device that is not there fails with status 2" \
    grep -q '^seedsift-sweep: 1 of 1 slice failed: 1 (exit status 2); ' "$tmp/err"
else
  printf '%s: skipped the sweeps on PoCL: this seedsift-search has no OpenCL engine\n' "$test_name"
fi

finish
