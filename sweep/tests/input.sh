#!/usr/bin/env bash
# Bad input stops the sweep with status 2 and seedsift-search's own one-line
# message, before anything is recorded or run, and leaves no work directory;
# bad usage likewise with one line of the sweep's, found before anything is
# made.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

work="$space/work"
printf '1 -60 2\n3 -61\n' >"$space/bad table.txt"
bad_input=(
  "--blocks|$space/bad table.txt"
  "--blocks|$space/no such file.txt"
  "--blocks|/dev/zero"
  "--first|10|--last|5"
  "--first|12x"
  "--last|18446744073709551616"
  "--first|-1|--last|0|--blocks|$space"
)
for case in "${bad_input[@]}"; do
  IFS='|' read -ra arguments <<<"$case"
  sweep "${arguments[@]}" --program "$search" --work "$work"
  expect_status 2 "${arguments[*]}"
  # The same arguments, given to seedsift-search.
  "$search" "${arguments[@]}" --plan >/dev/null 2>"$tmp/expected" || true
  check "seedsift-search rejects ${arguments[*]}" test -s "$tmp/expected"
  same_file "$tmp/err" "$tmp/expected" "the message for ${arguments[*]}"
  check "one line for ${arguments[*]}" test "$(wc -l <"$tmp/err")" = 1
  check "no work directory after ${arguments[*]}" test ! -e "$work"
done

# A work directory that holds a sweep keeps it through bad input.
sweep --first 0 --last 9 --program "$search" --work "$work"
expect_status 0 "a small sweep"
sweep --first 0 --last 9 --blocks "$space/bad table.txt" --work "$work"
expect_status 2 "bad input to a work directory in use"
check "the work directory in use stays" test -f "$work/plan.txt"

: >"$space/empty hosts"
printf '# nothing but a comment\n\n' >"$space/comment hosts"
printf 'gpu/node\n' >"$space/uncounted gpu hosts"
# A seedsift-search from before the features line of --version.
printf '#!/bin/sh\necho seedsift-search 0.16.0\n' >"$space/old search"
chmod +x -- "$space/old search"
bad_usage=(
  "--slices|0"
  "--jobs|many"
  "--retries|-1"
  "--slices|1$(printf '%0100d' 0)"
  "--slices|1000001"
  "--jobs|10001"
  "--retries|101"
  "--program|$space/old search"
  "--program|/bin/true"
  "--program|$space/no such program"
  "--blocks="
  "--frobnicate"
  "--slurm|--hosts|$space/hosts"
  "--hosts|$space/no such hosts"
  "--hosts|$space/empty hosts"
  "--hosts|$space/comment hosts"
  "--hosts|$space/uncounted gpu hosts"
  "--device|list"
  "--device|gpu:x"
  "--device|cpu"
  "--device="
  "--output|$space"
)
for case in "${bad_usage[@]}"; do
  IFS='|' read -ra arguments <<<"$case"
  sweep "${arguments[@]}" --work "$space/never"
  expect_status 2 "${arguments[*]}"
  check "one line of the sweep's for ${arguments[*]}" test "$(grep -c '^seedsift-sweep: error: ' "$tmp/err")" = 1
  check "only that line for ${arguments[*]}" test "$(wc -l <"$tmp/err")" = 1
  check "a short line for ${arguments[*]}" test "$(wc -c <"$tmp/err")" -lt 300
  check "nothing made for ${arguments[*]}" test ! -e "$space/never"
done

# An output may not replace an input: --output, or standard output, that is
# the file of --blocks or --hosts, by identity (a hard link, a symbolic link,
# another spelling), is refused in one line before anything is made, and the
# input is left as it was.
printf '0 -63 0\n' >"$space/a4.txt"
ln -- "$space/a4.txt" "$space/a4 link.txt"
ln -s -- a4.txt "$space/a4 soft.txt"
printf ':\n' >"$space/hosts here"
replacing=(
  "--blocks|$space/a4.txt|--output|$space/a4.txt"
  "--blocks|$space/a4.txt|--output|$space/a4 link.txt"
  "--blocks|$space/a4 soft.txt|--output|$space/./a4.txt"
  "--hosts|$space/hosts here|--output|$space/hosts here"
)
for case in "${replacing[@]}"; do
  IFS='|' read -ra arguments <<<"$case"
  sweep "${arguments[@]}" --program "$search" --work "$space/never"
  expect_status 2 "${arguments[*]}"
  check "one line for ${arguments[*]}" \
    test "$(grep -c "^seedsift-sweep: error: --output .* is ${arguments[0]} .*: an output may not replace an input$" "$tmp/err")" = 1 -a "$(wc -l <"$tmp/err")" = 1
  check "nothing made for ${arguments[*]}" test ! -e "$space/never"
done
status=0
"$sweep" --blocks "$space/a4.txt" --program "$search" --work "$space/never" >>"$space/a4 link.txt" 2>"$tmp/err" </dev/null || status=$?
expect_status 2 "standard output onto --blocks"
check "standard output onto --blocks is refused in one line" \
  test "$(grep -c '^seedsift-sweep: error: standard output is --blocks .*a4.txt: an output may not replace an input$' "$tmp/err")" = 1 -a "$(wc -l <"$tmp/err")" = 1
check "the table is left as it was" test "$(cat -- "$space/a4.txt")" = "0 -63 0"
check "the hosts file is left as it was" test "$(cat -- "$space/hosts here")" = ":"
check "nothing made for standard output onto --blocks" test ! -e "$space/never"

# The limits are named.
for case in "--slices 1000001 1000000" "--jobs 10001 10000" "--retries 101 100"; do
  read -r option value most <<<"$case"
  sweep "$option" "$value" --work "$space/never"
  check "$option $value names its limit" grep -q -e "$option takes a whole number from 1 to $most, not '$value'" "$tmp/err"
done
sweep --program "$space/old search" --work "$space/never"
check "a program without features is told so" grep -q 'its --version has no features line' "$tmp/err"

# The largest cut is taken, and slices too short to pay for their start are
# warned of.
sweep --first 0 --last 999999 --slices 1000000 --jobs 1 --estimate --program "$search" --work "$space/short"
expect_status 0 "a million slices"
check "slices too short are warned of" \
  grep -q '^seedsift-sweep: warning: 1000000 slices of 1000000 seeds hold fewer than 10000000 seeds each' "$tmp/err"

# A work directory of the sweep before seedsift-search was named so is
# refused in one line and left as it is.
mkdir -p -- "$space/old work/bin"
: >"$space/old work/bin/seedsift-simd"
sweep --first 0 --last 9 --program "$search" --work "$space/old work"
expect_status 2 "the old work directory"
check "the old work directory is refused in one line" \
  test "$(grep -c "^seedsift-sweep: error: .* (it holds bin/seedsift-simd); delete it or give another --work" "$tmp/err")" = 1
check "the old work directory is left as it was" \
  test "$(find "$space/old work" | sort | tr '\n' ' ')" = "$space/old work $space/old work/bin $space/old work/bin/seedsift-simd "

sweep --help
expect_status 0 "--help"
check "--help shows the usage" grep -q '^Usage: seedsift-sweep ' "$tmp/out"
check "--help fits a screen" test "$(wc -l <"$tmp/out")" -le 50
check "--help fits 79 columns" test "$(wc -L <"$tmp/out")" -le 79
check "--help names the hosts' GPU slots" grep -q 'Ngpu/ for N GPUs' "$tmp/out"
check "--help names the table's lines and grids" grep -q 'lines x y z \[expected\] (1 bedrock, 0 not)' "$tmp/out"

finish
