# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# What the sweep tells: its progress (and the watchdog that runs with it),
# the failed slices with their causes, the joined result and the summary.
# Sourced by seedsift-sweep.

progress_pid=''

# The slices of this run whose last attempt failed and that have no result.
failed_count() {
  local file n=0
  while IFS= read -r file; do
    [[ -f $out/${file##*/}.txt ]] || n=$((n + 1))
  done < <(grep -L -E '^0( |$)' -r -- "$status_dir" 2>/dev/null)
  printf '%s\n' "$n"
}

# The progress in $line. The time left is estimated when a slice finishes,
# from the pace of the slices so far, and counted down until the next one
# does, so that it does not grow while a batch of slices runs.
seen_done=-1 seen_at=0 seen_left=0
progress_line() {
  local finished failed now=$EPOCHSECONDS eta=''
  finished=$(done_count)
  failed=$(failed_count)
  local ran=$((finished - done_before)) left=$((slice_count - finished))
  if ((finished != seen_done)); then
    seen_done=$finished seen_at=$now seen_left=0
    ((ran > 0)) && seen_left=$(((now - run_started) * left / ran))
  fi
  if ((ran > 0 && left > 0)); then
    local remaining=$((seen_left - (now - seen_at)))
    if ((remaining > 0)); then
      eta=", about $remaining s left"
    else
      eta=", nearly done"
    fi
  fi
  line=$(printf '%s: %d of %s done, %d failed%s' "$me" "$finished" "$(counted "$slice_count" slice)" "$failed" "$eta")
}

# The processes descended from process $1, one a line, parents first.
descendants() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
    { pid = $1; sub(/.*\) /, ""); parent[pid] = $2 }
    END {
      n = 1; list[1] = root
      for (i = 1; i <= n; i++) for (p in parent) if (parent[p] == list[i]) list[++n] = p
      for (i = 2; i <= n; i++) print list[i]
    }'
}

# Whether process $1 still runs (a zombie, dead but not reaped, does not).
running() {
  local state=''
  read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 1
  [[ $state != Z ]]
}

# Stops GNU parallel $1 and every slice it started at once, the sweep being
# gone: TERM to each (a slice's script stops its program, a host's slice its
# ssh, so that the host stops it), then KILL to what is left a few tenths of
# a second later.
stop_everything() {
  local -a pids
  local pid tries
  mapfile -t pids < <(descendants "$1")
  kill -TERM "$1" "${pids[@]}" 2>/dev/null || true
  for ((tries = 0; tries < 5; tries++)); do
    pause 0.1
    for pid in "$1" "${pids[@]}"; do
      running "$pid" && continue 2
    done
    return 0
  done
  kill -KILL "$1" "${pids[@]}" 2>/dev/null || true
}

# Draws the progress every second on a terminal, else prints it every
# minute. It is also the watchdog of what the sweep started: it looks ten
# times a second whether the sweep is gone (killed with kill -9), and then
# stops GNU parallel and its slices (within a second of the kill, measured
# on the development machine) and ends, so that nothing runs on without the
# sweep's lock.
progress_loop() {
  local runner=$1 tick=0
  trap - INT HUP EXIT
  sleeper=''
  trap '[[ -n $sleeper ]] && kill "$sleeper" 2>/dev/null && wait "$sleeper"; exit 0' TERM
  while :; do
    if ! kill -0 "$$" 2>/dev/null; then
      [[ -n $runner ]] && stop_everything "$runner"
      progress_clear
      exit 0
    fi
    if ((tick % 10 == 0)); then
      [[ $slice_timeout == 0s ]] || enforce_limits
      if ((progress_tty)); then
        progress_line
        printf '\r\033[K%s' "$line" >&2
      elif ((tick > 0 && tick % 600 == 0)); then
        progress_line
        printf '%s\n' "$line" >&2
      fi
    fi
    tick=$((tick + 1))
    pause 0.1
  done
}

start_progress() {
  progress_loop "${1:-}" {lock}>&- &
  progress_pid=$!
}

stop_progress() {
  if [[ -n $progress_pid ]]; then
    kill "$progress_pid" 2>/dev/null || true
    wait "$progress_pid" 2>/dev/null || true
    progress_pid=''
    progress_clear
  fi
}

# The last attempt of each slice of this run in the job log, read once:
# attempts[K] = "STATUS SIGNAL".
declare -A attempts=()
read_joblog() {
  [[ -f $joblog ]] || return 0
  local k value
  while read -r k value; do
    attempts[$k]=$value
  done < <(awk -F '\t' -v skip="$joblog_start" 'NR > skip && $1 != "Seq" { n = split($9, w, " "); last[w[n]] = $7 " " $8 }
    END { for (k in last) print k, last[k] }' "$joblog")
}

# Why slice $1 has no result, for the report, in $reason. A status file may
# be empty (written on a full disk) or missing: the job log tells then.
failure_reason() {
  local k=$1 status='' attempt
  if [[ -f $status_dir/slice-$k ]]; then
    read -r status <"$status_dir/slice-$k" || true
  fi
  if [[ -z $status ]]; then
    attempt=${attempts[$k]:-}
    if [[ -n $slurm_cancelled ]]; then
      reason="Slurm job $slurm_cancelled cancelled"
    elif ((slurm)); then
      reason='no status: killed or node lost'
    elif [[ -n $attempt && ${attempt#* } != 0 ]]; then
      reason="killed by signal ${attempt#* }"
    elif [[ -n $attempt ]]; then
      reason="exit status ${attempt% *}"
    elif ((parallel_status > 128)); then
      reason='not run: GNU parallel was killed'
    else
      reason='not run'
    fi
    return 0
  fi
  local code=${status%% *} host=''
  [[ $status == *' '* ]] && host=${status#* }
  case $code in
  lost) reason="host $host lost" ;;
  ssh) reason="connection to $host broken" ;;
  copy) reason="result not copied back from $host (kept there)" ;;
  nohost) reason='no host left' ;;
  timeout)
    local limit=''
    if [[ -f $work/timedout/slice-$k ]]; then
      read -r limit <"$work/timedout/slice-$k" || true
    fi
    reason="timed out${limit:+ after $limit s}"
    [[ -n $host ]] && reason+=" on $host"
    ;;
  *)
    if ((code > 128 && code < 160)); then
      reason="killed by signal $((code - 128))"
    else
      reason="exit status $code"
    fi
    [[ -n $host ]] && reason+=" on $host"
    ;;
  esac
  return 0
}

# The slices without a result, with their causes, in one line; status 1.
report_failures() {
  local k reason reasons list where advice
  read_joblog
  # The first 20 with their causes; the job log and the status files hold
  # the others'.
  reasons=()
  for k in "${failed[@]:0:20}"; do
    failure_reason "$k"
    reasons+=("$k ($reason)")
  done
  ((${#failed[@]} > 20)) && reasons+=("and $((${#failed[@]} - 20)) more")
  list=$(printf '%s, ' "${reasons[@]}")
  if ((slurm)); then
    where="'$work/slurm'"
  else
    where="'$joblog' and '$work/parallel.log'"
  fi
  if [[ -n $slurm_cancelled ]]; then
    advice="run the same command again to resubmit them"
  else
    advice="run the same command again to retry them"
  fi
  # A full disk leaves the slices without a result, and often without a
  # status: said once, with the slices.
  local full='' free
  free=$(df -Pk -- "$work" 2>/dev/null | awk 'NR == 2 { print $4 }') || true
  if [[ $free =~ ^[0-9]+$ ]] && ((free < 1024)); then
    full="; the work directory's disk is full ($free KiB free)"
  fi
  printf '%s: %d of %s failed: %s%s; see %s, and %s\n' \
    "$me" "${#failed[@]}" "$(counted "$slice_count" slice)" "${list%, }" "$full" "$where" "$advice" >&2
  exit 1
}

# A closed pipe on standard output (or on the pipe --output names) ends the
# sweep as it ends cat, grep or seedsift-search: quietly, by SIGPIPE (status
# 141 in the shell), having cleaned up. $1 is the status of the command that
# wrote; any other status returns.
end_if_pipe_closed() {
  (($1 == 128 + 13)) || return 0
  if [[ -n $(trap -p EXIT) ]]; then
    trap - EXIT
    cleanup
  fi
  trap - PIPE
  kill -PIPE "$$"
  exit "$1"
}

write_failed() {
  note "cannot write the result to $1${why:+: $why}"
  exit 1
}

# Joins the slices' results onto standard output, where the caller sends it;
# when that fails, what cat said last (its reason) is in $why. Returns cat's
# status.
why=''
joined_results() {
  local status=0
  { why=$(cat -- "${results[@]}" 2>&1 >&3); } 3>&1 || status=$?
  why=${why##*: }
  return "$status"
}

# Joins the slices' results into the output.
write_result() {
  local k joined
  results=()
  for ((k = 1; k <= slice_count; k++)); do results+=("$out/slice-$k.txt"); done
  case $output_mode in
  replace)
    joined=$(mktemp "$(dirname -- "$output")/.$(basename -- "$output").XXXXXX" 2>/dev/null) ||
      write_failed "'$output': cannot create a file in its directory"
    if ! joined_results >"$joined" ||
      ! chmod "$(printf '%o' $((0666 & ~8#$(umask))))" -- "$joined" ||
      ! mv -f -- "$joined" "$output"; then
      rm -f -- "$joined"
      write_failed "'$output'"
    fi
    ;;
  through)
    joined_results >"$output" || {
      end_if_pipe_closed "$?"
      write_failed "'$output'"
    }
    ;;
  *)
    joined_results || {
      end_if_pipe_closed "$?"
      write_failed "standard output"
    }
    ;;
  esac
}

# The summary. The speed is the search's alone: the seeds of the slices that
# got their result in this run over the time the slices ran (the slices are
# of near-equal size); the build, when there was one, is told apart.
summary() {
  local found wall text
  found=$(cat -- "${results[@]}" | wc -l)
  wall=$(seconds_between "$started" "$EPOCHREALTIME")
  if ((ran)); then
    local finished_now=$(($(done_count) - done_before)) search_time tested rate
    search_time=$(seconds_between "$search_started" "$search_ended")
    tested=$(awk -v n="$seed_count" -v k="$finished_now" -v all="$slice_count" 'BEGIN { printf "%.0f", n * k / all }')
    rate=$(awk -v n="$tested" -v t="$search_time" 'BEGIN { printf "%.3g", n / (t > 0.001 ? t : 0.001) }')
    text="$(counted "$slice_count" slice) ($ran run now), $seed_count seeds tested, $found found, wall time $wall s"
    [[ -n $build_time ]] && text+=" (building $build_time s)"
    text+="; the slices of this run searched $tested seeds in $search_time s, $rate seeds/s"
    local timed_out
    timed_out=$(timed_out_text)
    [[ -n $timed_out ]] && text+="; stopped at the time limit and run again: $timed_out"
    note "$text"
  else
    note "$(counted "$slice_count" slice) (all done before), $seed_count seeds tested, $found found, wall time $wall s"
  fi
}
