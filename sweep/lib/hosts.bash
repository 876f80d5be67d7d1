# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# Running the slices with GNU parallel, on this machine or on the hosts of
# --hosts over ssh: the hosts file, the hosts' copies of what the slices
# need, and parallel itself. Sourced by seedsift-sweep.

host_line=() host_slots=() host_gpus=() host_login=() host_ssh=() control_dir='' runner_pid=''

# The hosts file's lines: [@group/][N/ or Ngpu/]login, where login is ':',
# host, or an ssh command ending with the host. Ngpu/ gives the host N job
# slots that are its first N GPUs: slot J runs its slices with --device
# gpu:J-1 (host_gpus 1). host_line keeps each line as given.
read_hosts() {
  local -a lines
  local line login count gpus
  if [[ -n $hosts ]]; then
    [[ -r $hosts && ! -d $hosts ]] || fail "--hosts '$(shown "$hosts")': cannot read the file"
    mapfile -t lines <"$hosts"
    for line in "${lines[@]}"; do
      line=${line#"${line%%[![:space:]]*}"}
      line=${line%"${line##*[![:space:]]}"}
      [[ -z $line || $line == \#* ]] && continue
      login=${line#@*/}
      count='' gpus=0
      if [[ $login =~ ^([0-9]{1,6})(gpu)?/(.*)$ ]]; then
        count=${BASH_REMATCH[1]} login=${BASH_REMATCH[3]}
        [[ -n ${BASH_REMATCH[2]} ]] && gpus=1
        ((10#$count > 0)) || fail "--hosts '$(shown "$hosts")': '$(shown "$line")' gives no job slot"
        count=$((10#$count))
      elif [[ $login == gpu/* ]]; then
        fail "--hosts '$(shown "$hosts")': '$(shown "$line")' gives no number of GPUs (Ngpu/, as in 1gpu/host)"
      fi
      [[ -n $login ]] || fail "--hosts '$(shown "$hosts")': '$(shown "$line")' names no host"
      host_line+=("$line") host_slots+=("$count") host_gpus+=("$gpus") host_login+=("$login")
    done
    ((${#host_line[@]})) || fail "--hosts '$(shown "$hosts")' names no host"
  fi
}

# The first hosts line whose slots are GPUs; status 1 when there is none.
gpu_host_line() {
  local i
  for i in "${!host_line[@]}"; do
    if ((host_gpus[i])); then
      printf '%s\n' "${host_line[i]}"
      return 0
    fi
  done
  return 1
}

# The job slots of a machine with $1 cores and no N/ in the hosts file:
# --jobs, else one for a sweep on a device (which searches on the device's
# own cores), else one per core.
machine_slots() {
  if [[ -n $jobs ]]; then
    printf '%s\n' "$jobs"
  elif [[ -n $device ]]; then
    printf '1\n'
  else
    printf '%s\n' "$1"
  fi
}

# The number of job slots, as far as it is known here: each host's N/ or,
# without it, what machine_slots gives for this machine's core count.
slots_guess() {
  local total=0 count
  if ((${#host_line[@]} == 0)); then
    machine_slots "$cores"
    return
  fi
  for count in "${host_slots[@]}"; do
    total=$((total + ${count:-$(machine_slots "$cores")}))
  done
  printf '%s\n' "$total"
}

# The ssh options added to every host's command: no question asked (a host
# whose key is unknown fails at once, with ssh's reason), one shared
# connection per host carrying the checks, the transfers, the slices and the
# returns, and a host that stops answering given up in about a minute (three
# keep-alives 10 s apart, then 15 s for it to answer again; 15 s to
# connect). The sockets sit in a short path of their own (a socket's path is
# limited to about 100 bytes).
ssh_options() {
  printf '%s\n' -o BatchMode=yes -o ConnectTimeout=15 -o ServerAliveInterval=10 \
    -o ServerAliveCountMax=3 -o ControlMaster=auto -o "ControlPath=$control_dir/%C" -o ControlPersist=60
}

# The host directory that holds a copy of what the slices need, one per work
# directory, named by a random id the work directory keeps.
stage_id() {
  local id=''
  [[ -f $work/id ]] && id=$(<"$work/id")
  # An id cut short (a full disk) would name every sweep's directory.
  if [[ ! $id =~ ^[0-9a-f]{16}$ ]]; then
    id=$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')
    put_lines "$work/id" "$id"
  fi
  printf '.seedsift-sweep/%s\n' "$id"
}

# Asks every host at once whether it answers, how many cores it has, and
# sends it the program, its library, the table and the slice script, once.
# Writes hosts/conf for host-slice.bash and one slot file per job slot; names
# the hosts that do not answer, whose slices run elsewhere.
prepare_hosts() {
  local i login stage dir=$work/hosts
  stage=$(stage_id)
  rm -rf -- "$dir"
  mkdir -p -- "$dir/probe" "$dir/slots" "$dir/lost" "$dir/failed"
  control_dir=$(mktemp -d /tmp/seedsift-sweep-ssh.XXXXXX)
  local -a options staged=(bin plan.txt args cut slice.sh)
  [[ -f $work/device ]] && staged+=(device)
  mapfile -t options < <(ssh_options)
  host_ssh=()
  for i in "${!host_line[@]}"; do
    login=${host_login[i]}
    local -a command=()
    if [[ $login == : ]]; then
      host_ssh+=('')
      nproc >"$dir/probe/$i" &
      continue
    fi
    if [[ $login == *[[:space:]]* ]]; then
      # ssh-command host: the options go after the command's name.
      read -ra command <<<"$login"
      command=("${command[0]}" "${options[@]}" "${command[@]:1}")
    else
      read -ra command <<<"$ssh_command"
      command+=("${options[@]}" "$login")
    fi
    host_ssh+=("$(printf '%q ' "${command[@]}")")
    (
      timeout 60 "${command[@]}" "mkdir -p $stage/out $stage/status && nproc" </dev/null >"$dir/probe/$i.cores" 2>"$dir/probe/$i.err" &&
        tar -C "$work" -cf - "${staged[@]}" |
        timeout 300 "${command[@]}" "tar -C $stage -xf -" >/dev/null 2>>"$dir/probe/$i.err" &&
        mv -f -- "$dir/probe/$i.cores" "$dir/probe/$i"
    ) &
  done
  wait
  local n=0 slots j why
  host_names=()
  for i in "${!host_line[@]}"; do
    host_names+=("${host_login[i]##* }")
    if [[ -s $dir/probe/$i ]]; then
      slots=${host_slots[i]:-$(machine_slots "$(<"$dir/probe/$i")")}
      for ((j = 1; j <= slots; j++)); do : >"$dir/slots/$i.$j"; done
      n=$((n + slots))
    else
      why=$(grep -v '^[[:space:]]*$' "$dir/probe/$i.err" 2>/dev/null | tail -n 1 | tr -d '\r') || true
      [[ -n $why ]] || why="no answer within 60 s"
      note "host '$(shown "${host_line[i]}")' does not answer ($(shown "$why")); its slices run elsewhere"
    fi
  done
  ((n)) || fail "no host of '$(shown "$hosts")' answers"
  put_lines "$dir/conf" "$(declare -p stage host_names host_ssh host_gpus)"
  install_file "$source_dir/sweep/lib/host-slice.bash" "$dir/host-slice.bash"
  host_total_slots=$n
}

# Removes the hosts' copies once the sweep is complete.
clean_hosts() {
  local i stage
  stage=$(stage_id)
  for i in "${!host_ssh[@]}"; do
    [[ -n ${host_ssh[i]} && -s $work/hosts/probe/$i ]] || continue
    eval "local -a command=(${host_ssh[i]})"
    # shellcheck disable=SC2154 # set by the eval above
    "${command[@]}" "rm -rf $stage; rmdir .seedsift-sweep 2>/dev/null; true" </dev/null >/dev/null 2>&1 &
  done
  wait || true
}

stop_ssh_masters() {
  if [[ -n $control_dir ]]; then
    local socket
    for socket in "$control_dir"/*; do
      if [[ -S $socket ]]; then
        ssh -o ControlPath="$socket" -O exit sweep-host >/dev/null 2>&1 || true
      fi
    done
    rm -rf -- "$control_dir"
    control_dir=''
  fi
}

# GNU parallel stops its running slices on TERM, but ignores TERM until it
# has started its first: it is told again until it has gone.
stop_parallel() {
  local tries state
  for ((tries = 0; tries < 100; tries++)); do
    kill -TERM "$1" 2>/dev/null || return 0
    sleep 0.1
    # Gone, not yet reaped.
    read -r _ _ state _ 2>/dev/null <"/proc/$1/stat" || return 0
    [[ $state == Z ]] && return 0
  done
}

parallel_status=0 joblog_start=0
run_parallel() {
  local arguments=(-u --joblog +joblog --retries "$retries")
  local command
  if ((${#host_line[@]})); then
    prepare_hosts
    arguments+=(-j "$host_total_slots")
    command='flock -s active bash hosts/host-slice.bash {}'
  else
    arguments+=(-j "$(machine_slots "$cores")")
    command='flock -s active sh slice.sh {}'
  fi
  put_lines "$work/todo" "${todo[@]}"
  joblog_start=0
  [[ -f $joblog ]] && joblog_start=$(wc -l <"$joblog")
  { printf '=== %s: %s\n' "$(date '+%F %T')" "$(counted "${#todo[@]}" slice)" >>"$work/parallel.log"; } 2>/dev/null || true
  # In the work directory, whose path appears in no command: parallel would
  # take a '{}' in it for its own.
  (cd "$work" && exec parallel "${arguments[@]}" "$command" :::: todo) \
    </dev/null >>"$work/parallel.log" 2>&1 &
  runner_pid=$!
  start_progress "$runner_pid"
  # No word from the shell on a parallel killed by a signal.
  { wait "$runner_pid"; } 2>/dev/null || parallel_status=$?
  runner_pid=''
  if ((parallel_status > 128)); then
    note "GNU parallel was killed (signal $((parallel_status - 128))); waiting for the slices it started"
  fi
  # Slices that outlived parallel finish before their results are counted.
  waited flock -x "$work/active" true
  stop_progress
}

