#!/usr/bin/env bash
# Sweeps on this machine give exactly what one run over the whole range
# prints: a range crossing zero, one that ends at 2^64 - 1, a table read from
# a pipe. The sweep builds its program once per work directory (an
# interruption stops the build at once), also run through a symbolic link
# and in a work path holding '{}' and '"'. A finished work directory answers
# again without running anything, and refuses another table, another range
# and another cut. The result goes to a file (replaced whole), or through a
# device or a pipe, never to a directory. The lcg48 space is swept as the
# range is; --estimate prints seedsift-search's report and runs nothing.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

planted=$data/planted-blocks.txt
reference planted "$planted" -60000000 39999999

# The sweep run through a link from elsewhere, as an installed copy is.
mkdir -- "$tmp/bin"
ln -s -- "$sweep" "$tmp/bin/seedsift-sweep"
odd="$space/work {} \"quoted\""
planted_arguments=(--blocks "$planted" --first -60000000 --last 39999999 --slices 5 --work "$odd")

# Interrupted while it builds, the sweep stops at once: the build is stopped
# and removed, and no program is left.
set -m
"$tmp/bin/seedsift-sweep" "${planted_arguments[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null &
sweep_pid=$!
set +m
wait_tries=600 wait_for test -s "$odd/build.log" || fail_check "the build did not start"
kill -TERM "$sweep_pid"
status=0
wait "$sweep_pid" || status=$?
expect_status 143 "the sweep stopped while it builds"
check "no program after the stopped build" test ! -e "$odd/bin/seedsift-search"
check "no build left after the stopped build" \
  test -z "$(find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'seedsift-sweep-build.*' -newer "$odd/build.log")"

# The sweep alone killed with kill -9 while it builds: its watchdog stops the
# build (cmake, make, the compilers) and removes it.
set -m
"$tmp/bin/seedsift-sweep" "${planted_arguments[@]}" >"$tmp/out" 2>"$tmp/err" </dev/null &
sweep_pid=$!
set +m
wait_tries=600 wait_for grep -q 'Building' "$odd/build.log" || fail_check "the build did not start again"
{
  kill -KILL "$sweep_pid"
  wait "$sweep_pid" || true
} 2>/dev/null # no word from the shell on the killed sweep
no_build() {
  [[ -z $(pointing_here) && -z $(find "$TMPDIR" -maxdepth 1 -name 'seedsift-sweep-build.*') ]]
}
wait_tries=150 wait_for no_build || fail_check "the build of a sweep killed with kill -9 runs on: $(pointing_here)"

# A mistake in the table of a new work directory is told before the long
# part of the build: seedsift-search is never built for it (a cmake in front
# of the real one notes the targets asked for).
mkdir -- "$tmp/cmake"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' "$tmp/cmake.log" "$(command -v cmake)" >"$tmp/cmake/cmake"
chmod +x -- "$tmp/cmake/cmake"
printf '1 -60 2\n3 -61 x\n' >"$space/typo.txt"
PATH="$tmp/cmake:$PATH" sweep --blocks "$space/typo.txt" --first 0 --last 9 --work "$space/typo"
expect_status 2 "the table with a typo"
check "the typo is told in one line" test "$(wc -l <"$tmp/err")" = 1
"$search" --blocks "$space/typo.txt" --first 0 --last 9 --plan >/dev/null 2>"$tmp/expected" || true
same_file "$tmp/err" "$tmp/expected" "the message for the typo"
check "the table compiler was built" grep -q -- '--target seedsift-table' "$tmp/cmake.log"
check "seedsift-search was not built" test -z "$(grep -- '--target seedsift-search' "$tmp/cmake.log")"
check "no work directory is left for the typo" test ! -e "$space/typo"

"$tmp/bin/seedsift-sweep" "${planted_arguments[@]}" --output "$space/planted.txt" >"$tmp/out" 2>"$tmp/err" </dev/null ||
  fail_check "the planted sweep through a link: status $?"
same_file "$space/planted.txt" "$tmp/reference-planted.txt" "the planted sweep"
check "nothing on standard output with --output" test ! -s "$tmp/out"
check "one summary line" test "$(wc -l <"$tmp/err")" = 1
check "the summary counts the seeds and the slices" \
  grep -q "^seedsift-sweep: 5 slices (5 run now), 100000000 seeds tested, $(wc -l <"$tmp/reference-planted.txt") found, " "$tmp/err"
check "the summary tells the build apart from the search" \
  grep -q ' s (building [0-9.]* s); the slices of this run searched 100000000 seeds in [0-9.]* s, ' "$tmp/err"
check "the program is built into the work directory" test -x "$odd/bin/seedsift-search"
check "no build is kept" test ! -e "$odd/build"

# The dense table over the last seeds: a long result, negative seeds, and the
# last slice ending at 2^64 - 1; the result on standard output.
dense=$data/dense-blocks.txt
reference dense "$dense" 18446744073707551616 18446744073709551615
sweep --blocks "$dense" --first 18446744073707551616 --last 18446744073709551615 \
  --slices 7 --jobs 2 --program "$search" --work "$space/dense"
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
  sweep --blocks "$space/$table.txt" --first -10 --last 9 --slices 4 --program "$search" \
    --work "$space/$table" --output "$space/$table result.txt"
  expect_status 0 "the sweep of -10 to 9 with $table"
done
same_file "$space/bedrock result.txt" "$tmp/reference-bedrock.txt" "the sweep of -10 to 9"
sort -n -- "$space/bedrock result.txt" "$space/no bedrock result.txt" |
  check "every seed of -10 to 9 once" cmp -s - <(seq -10 9)

# One slice, and more slices asked for than the range has seeds.
sweep --blocks "$space/bedrock.txt" --first 1 --last 3 --slices 1 --program "$search" --work "$space/one"
expect_status 0 "the sweep in one slice"
check "one slice is one slice" grep -q '^seedsift-sweep: 1 slice (1 run now), 3 seeds tested' "$tmp/err"
sweep --blocks "$space/bedrock.txt" --first 1 --last 3 --slices 50 --program "$search" --work "$space/three"
expect_status 0 "the sweep of more slices than seeds"
check "as many slices as seeds" grep -q '^seedsift-sweep: 3 slices (3 run now), 3 seeds tested' "$tmp/err"

# A table read from a pipe is read once.
sweep --blocks <(cat -- "$planted") --first -60000000 --last 39999999 --slices 3 \
  --program "$search" --work "$space/piped"
expect_status 0 "the sweep of a table from a pipe"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the sweep of a table from a pipe"

# The lcg48 space: indices of a drand48-style generator's states.
"$search" --space lcg48 --first 0 --last 2999999 --blocks "$dense" --threads 1 --quiet >"$tmp/reference-lcg48.txt"
sweep --space lcg48 --first 0 --last 2999999 --blocks "$dense" --slices 3 --program "$search" --work "$space/lcg48"
expect_status 0 "the sweep of the lcg48 space"
same_file "$tmp/out" "$tmp/reference-lcg48.txt" "the sweep of the lcg48 space"
check "the space is recorded" grep -q '^# space lcg48$' "$space/lcg48/plan.txt"
refused_space() {
  sweep --first 0 --last 2999999 --blocks "$dense" --work "$space/lcg48"
  expect_status 2 "the lcg48 work directory given the range space"
}
refused_space

# --estimate: seedsift-search's report, and nothing run.
sweep --blocks "$planted" --first 0 --last 999999999 --estimate --program "$search" --work "$space/estimate"
expect_status 0 "--estimate"
check "--estimate prints the report" grep -q '^rate: ' "$tmp/out"
check "--estimate runs nothing" test ! -e "$space/estimate/joblog"
check "--estimate records no cut" test ! -e "$space/estimate/plan.txt" -a ! -e "$space/estimate/cut"

# Again: nothing runs, the same result.
lines=$(wc -l <"$odd/joblog")
sweep "${planted_arguments[@]}"
expect_status 0 "the finished sweep again"
same_file "$tmp/out" "$tmp/reference-planted.txt" "the finished sweep again"
check "the finished sweep ran nothing" test "$(wc -l <"$odd/joblog")" = "$lines"

# The record is the table's content: the same rows from another file will do.
sed 's/ *#.*//' -- "$planted" >"$space/copy of the table.txt"
sweep --blocks "$space/copy of the table.txt" --first -60000000 --last 39999999 --work "$odd"
expect_status 0 "the same table from another file"

# Other rows, another range, another cut: refused in one line, nothing run.
refused() {
  sweep "$@" --work "$odd"
  expect_status 2 "the planted work directory given $*"
  check "one line for $*" test "$(wc -l <"$tmp/err")" = 1
  check "nothing run for $*" test "$(wc -l <"$odd/joblog")" = "$lines"
}
sed '$d' "$planted" >"$space/changed.txt"
refused --blocks "$space/changed.txt" --first -60000000 --last 39999999
refused --blocks "$planted" --first -60000000 --last 39999998
refused --blocks "$planted" --first -60000000 --last 39999999 --slices 6

# --output: a directory, or a file in a directory that does not exist, is
# refused before anything is made or run.
for target in "$space" "$space/no such directory/result.txt"; do
  sweep --blocks "$planted" --first 0 --last 9 --program "$search" --work "$space/never" --output "$target"
  expect_status 2 "--output $target"
  check "one line for --output $target" test "$(wc -l <"$tmp/err")" = 1
  check "no work directory for --output $target" test ! -e "$space/never"
done

# Written through: a pipe, standard output, a device that is full; none of
# them is replaced.
mkfifo -- "$space/pipe"
cat -- "$space/pipe" >"$tmp/from-pipe" &
reader=$!
sweep "${planted_arguments[@]}" --output "$space/pipe"
wait "$reader"
expect_status 0 "--output to a pipe"
same_file "$tmp/from-pipe" "$tmp/reference-planted.txt" "--output to a pipe"
check "the pipe is still a pipe" test -p "$space/pipe"
sweep "${planted_arguments[@]}" --output /dev/stdout
expect_status 0 "--output /dev/stdout"
same_file "$tmp/out" "$tmp/reference-planted.txt" "--output /dev/stdout"
check "/dev/stdout is still a link" test -L /dev/stdout
sweep "${planted_arguments[@]}" --output /dev/full
expect_status 1 "--output /dev/full"
check "the write error is reported in one line, with its reason" \
  test "$(cat -- "$tmp/err")" = "seedsift-sweep: cannot write the result to '/dev/full': No space left on device"
check "/dev/full is still a device" test -c /dev/full

finish
