# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# Running the slices as one Slurm job array and following it. The work
# directory must be on a file system the nodes share. Sourced by
# seedsift-sweep.

# Slurm's largest array index, where the controller says it; a job array
# holds indices 0 to MaxArraySize - 1.
slurm_max_index=1000
slurm_limits() {
  local max_array=''
  slurm_max_index=1000
  if ((slurm)) && command -v scontrol >/dev/null; then
    max_array=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }') || true
    [[ $max_array =~ ^[0-9]+$ ]] && slurm_max_index=$((max_array - 1))
    if [[ -n $slices ]] && ((slices > slurm_max_index)); then
      fail "--slices $slices is more than this cluster's job arrays hold (MaxArraySize = ${max_array:-1001}, so at most $slurm_max_index slices)"
    fi
  fi
}

slurm_job='' slurm_cancelled=''

# "1-3,5,7-9" for the slice numbers given, in order.
array_ranges() {
  awk 'NR == 1 { a = b = $1; next }
       $1 == b + 1 { b = $1; next }
       { printf "%s%s,", a, (a == b ? "" : "-" b); a = b = $1 }
       END { if (NR) printf "%s%s\n", a, (a == b ? "" : "-" b) }'
}

# Whether the Slurm job is still in the queue: 0 while it is, 1 when it has
# left it; a controller that does not answer is asked again.
slurm_job_queued() {
  local answer tries=0
  while :; do
    if answer=$(squeue -h -j "$1" -o %i 2>&1); then
      [[ -n $answer ]]
      return
    fi
    [[ $answer == *"Invalid job id"* ]] && return 1
    tries=$((tries + 1))
    ((tries < 10)) || fail "squeue does not answer: $answer"
    waited sleep 30
  done
}

# Whether a task of Slurm job $1 was cancelled other than by the sweep's time
# limit: by scancel, the user's word.
cancelled_by_user() {
  local id
  while read -r id; do
    [[ $id =~ ^[0-9]+$ ]] && cancelled_for_time "$id" && continue
    return 0
  done < <(scontrol -o show job "$1" 2>/dev/null |
    awk '/JobState=CANCELLED/ { id = "?"; for (i = 1; i <= NF; i++) if ($i ~ /^ArrayTaskId=/) id = substr($i, 13); print id }')
  return 1
}

follow_slurm_job() {
  slurm_job=$1
  put_lines "$work/slurm-job" "$slurm_job"
  start_progress
  local pause=1
  while slurm_job_queued "$slurm_job"; do
    waited sleep "$pause" || true
    ((pause < 30)) && pause=$((pause * 2))
  done
  stop_progress
  # A job cancelled with scancel is the user's word: it is not resubmitted.
  # The tasks the sweep cancelled for their time are retried.
  if command -v scontrol >/dev/null && cancelled_by_user "$slurm_job"; then
    slurm_cancelled=$slurm_job
  fi
  rm -f -- "$work/slurm-job"
  slurm_job=''
}

run_slurm() {
  mkdir -p -- "$work/slurm"
  # A job of an interrupted sweep that is still queued or running is followed,
  # not submitted again.
  if [[ -f $work/slurm-job ]]; then
    local earlier
    earlier=$(<"$work/slurm-job")
    if [[ $earlier =~ ^[0-9]+$ ]] && slurm_job_queued "$earlier"; then
      note "following Slurm job $earlier of an earlier run"
      follow_slurm_job "$earlier"
      mapfile -t todo < <(missing_slices)
    fi
  fi
  # shellcheck disable=SC2016 # expanded by the job
  put_lines "$work/slice.sbatch" '#!/bin/sh' '# One slice of a seedsift sweep, in the work directory.' 'exec sh slice.sh "$SLURM_ARRAY_TASK_ID"'
  # A slice on a device asks for one GPU, which Slurm shows it as its first
  # (the variables it sets for the task, such as CUDA_VISIBLE_DEVICES or
  # GPU_DEVICE_ORDINAL, hide the others from the OpenCL drivers).
  local -a request=(--ntasks=1 --cpus-per-task=1)
  [[ -n $device ]] && request+=(--gres=gpu:1)
  local attempt submitted
  for ((attempt = 1; attempt <= retries && ${#todo[@]} > 0; attempt++)); do
    [[ -z $slurm_cancelled ]] || break
    # A slice waiting in the queue has not started: no start of an earlier
    # attempt may count against its time.
    for k in "${todo[@]}"; do
      rm -f -- "$status_dir/slice-$k" "$work/running/slice-$k" "$work/timedout/slice-$k"
    done
    rm -f -- "$out"/.slice-*.tmp 2>/dev/null || true
    submitted=$(printf '%s\n' "${todo[@]}" | array_ranges)
    if ! slurm_job=$(cd "$work" && sbatch --parsable --job-name=seedsift-sweep \
      --array="$submitted" --chdir=. "${request[@]}" \
      --output=slurm/%A_%a.log slice.sbatch 2>"$work/sbatch.err" {lock}>&-) ||
      [[ ! $slurm_job =~ ^[0-9]+ ]]; then
      slurm_job=''
      fail "sbatch did not take the job array: $(tr '\n' ' ' <"$work/sbatch.err")"
    fi
    slurm_job=${slurm_job%%;*}
    follow_slurm_job "$slurm_job"
    mapfile -t todo < <(missing_slices)
  done
}

