# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# Every slice's time limit (--slice-timeout): a slice that runs longer is
# stopped, reported, and retried, first on another host. A slice notes its
# start in running/slice-K (its mtime; the file holds the process to stop on
# this machine) and its end in status/slice-K; the watchdog of the progress
# loop compares, once a second, each running slice's time with the limit, and
# stops the slices over it. Sourced by seedsift-sweep.

# The limit as given: P% of the median time of the slices done, or N seconds
# (N or Ns), or 0 for none.
slice_timeout=1000%

# The slices that reach the time limit must not wait for fewer than this many
# slices done before the median is known.
readonly timed_slices_needed=3

# Reads --slice-timeout's value $1.
read_slice_timeout() {
  if [[ $1 =~ ^([1-9][0-9]{0,5})%$ ]]; then
    slice_timeout=$1
  elif [[ $1 =~ ^(0|[1-9][0-9]{0,8})s?$ ]]; then
    slice_timeout=${BASH_REMATCH[1]}s
  elif [[ $1 == none ]]; then
    slice_timeout=0s
  else
    usage_error "--slice-timeout takes P% (of the median time of the slices done), N or Ns (seconds) or none, not '$(shown "$1")'"
  fi
}

# Each slice's start is noted anew by every run; the record of the limits
# reached (timeouts: "K SECONDS" a line) is this run's.
reset_limits() {
  rm -rf -- "$work/running" "$work/timedout"
  mkdir -p -- "$work/running" "$work/timedout"
  rm -f -- "$work/timeouts"
}

# The seconds of each slice done (its status 0), kept by the watchdog as
# they come; the limit in force, 0 while there is none.
declare -A slice_seconds=()
limit_now=0

# The median time of the slices done, once there are enough of them.
update_limit() {
  if [[ $slice_timeout == *s ]]; then
    limit_now=${slice_timeout%s}
    return 0
  fi
  local file k
  local -a new=()
  while IFS= read -r file; do
    k=${file##*/slice-}
    [[ -n ${slice_seconds[$k]:-} || ! -f $work/running/slice-$k ]] || new+=("$k")
  done < <(grep -l -E '^0( |$)' -r -- "$status_dir" 2>/dev/null)
  ((${#new[@]})) || return 0
  local -a files=()
  for k in "${new[@]}"; do files+=("$status_dir/slice-$k" "$work/running/slice-$k"); done
  local seconds
  while read -r k seconds; do
    slice_seconds[$k]=$seconds
  done < <(stat -c '%.3Y %n' -- "${files[@]}" 2>/dev/null |
    awk '{ t = $1; sub(/^[^ ]+ /, ""); n = split($0, p, "/"); k = substr(p[n], 7) }
         p[n - 1] == "running" { start[k] = t; next } { end[k] = t }
         END { for (k in end) if (k in start) print k, end[k] - start[k] }')
  ((${#slice_seconds[@]} >= timed_slices_needed)) || return 0
  limit_now=$(printf '%s\n' "${slice_seconds[@]}" | sort -g |
    awk -v percent="${slice_timeout%\%}" '{ t[NR] = $1 }
      END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
            l = m * percent / 100; printf "%d\n", (l < 1 ? 1 : l + 0.999) }')
}

# Stops the slices that have run longer than the limit: notes the limit in
# timedout/slice-K (which the slice reads when it is told to stop, to say
# why) and in timeouts, then stops the slice's process on this machine, or
# with --slurm its task of the job array.
enforce_limits() {
  update_limit
  ((limit_now > 0)) || return 0
  local marker k started ended pid now=${EPOCHREALTIME/,/.}
  shopt -s nullglob
  for marker in "$work"/running/slice-*; do
    k=${marker##*/slice-}
    [[ -e $work/timedout/slice-$k ]] && continue
    started=$(stat -c %.3Y -- "$marker" 2>/dev/null) || continue
    # Done: its status is later than its start.
    ended=$(stat -c %.3Y -- "$status_dir/slice-$k" 2>/dev/null) || ended=0
    awk -v s="$started" -v e="$ended" 'BEGIN { exit !(e < s) }' || continue
    awk -v s="$started" -v n="$now" -v l="$limit_now" 'BEGIN { exit !(n - s > l) }' || continue
    printf '%s\n' "$limit_now" >"$work/timedout/slice-$k" 2>/dev/null || continue
    printf '%s %s\n' "$k" "$limit_now" >>"$work/timeouts" 2>/dev/null || true
    if ((slurm)); then
      [[ -n ${slurm_job:-} ]] && scancel --quiet "${slurm_job}_$k" 2>/dev/null
    else
      pid=$(<"$marker") || pid=''
      [[ $pid =~ ^[1-9][0-9]*$ ]] && kill -TERM "$pid" 2>/dev/null
    fi
  done
  shopt -u nullglob
  return 0
}

# The slices of this run that reached the limit, for the summary: "5 (after
# 4 s), 7 (after 4 s)", each once, or nothing.
timed_out_text() {
  [[ -s $work/timeouts ]] || return 0
  awk '!seen[$1]++ { printf "%s%s (after %s s)", (n++ ? ", " : ""), $1, $2 }' "$work/timeouts"
}

# Whether Slurm task $1 of the job was cancelled by the sweep for its time.
cancelled_for_time() {
  [[ -e $work/timedout/slice-$1 ]]
}
