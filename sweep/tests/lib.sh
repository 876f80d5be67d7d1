# shellcheck shell=bash
# Shared by the sweep's tests (sourced, not run): a temporary directory
# removed at exit, the reference result, checks, and the services some tests
# start for themselves: an sshd on 127.0.0.1 and a single-node Slurm.
#
# Each test script is run by CTest as: bash TEST SOURCE_DIR SEEDSIFT_SIMD, the
# second the built seedsift-search, which the sweeps are given as --program
# (one test builds its own) and which gives the reference results.

set -euo pipefail

source_dir=${1:?the source directory}
search=${2:-}
sweep=$source_dir/seedsift-sweep
# shellcheck disable=SC2034 # used by the tests
data=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
test_name=$(basename -- "$0" .sh)

# The service files sit in a short path without spaces (socket paths are
# limited to about 100 bytes); the sweeps' own directories in one with a
# space, as a user's might.
tmp=$(mktemp -d /tmp/seedsift-sweep-test.XXXXXX)
mkdir -- "$tmp/with space"
# What the sweeps make in a temporary directory is made in the test's, PoCL's
# compiled kernels too.
export TMPDIR=$tmp
export POCL_CACHE_DIR=$tmp/pocl
# shellcheck disable=SC2034 # used by the tests
space="$tmp/with space"

# The processes that point into the test's directory: by their command
# line, their working directory, or their environment (the test's sshd marks
# the sessions it starts), one "PID COMMAND" a line; the greps that look are
# gone when their findings are weighed.
pointing_here() {
  local pid found
  found=$({
    grep -lzF -- "$tmp" /proc/[0-9]*/cmdline
    grep -lzx -- "SEEDSIFT_SWEEP_TEST=$tmp" /proc/[0-9]*/environ
    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$tmp*"
  } 2>/dev/null | cut -d / -f 3 | sort -un) || true
  for pid in $found; do
    ((pid != $$)) || continue
    [[ -e /proc/$pid && $(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null) != Z ]] || continue
    printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# Nothing a test started may outlive it: what still runs five seconds after
# the services stopped fails the test, and is killed.
no_leftovers() {
  local tries left
  for ((tries = 0; tries < 50; tries++)); do
    left=$(pointing_here)
    [[ -n $left ]] || return 0
    sleep 0.1
  done
  printf '%s: FAILED: processes outlived the test:\n%s\n' "$test_name" "$left" >&2
  local -a pids
  mapfile -t pids < <(cut -d ' ' -f 1 <<<"$left")
  kill -KILL "${pids[@]}" 2>/dev/null || true
  return 1
}

services=()
cleanup() {
  local status=$?
  local pid
  for pid in "${services[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${services[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  done
  no_leftovers || status=1
  if ((status != 0)) && [[ -n ${KEEP_TEST_DIR:-} ]]; then
    printf 'kept %s\n' "$tmp" >&2
  else
    rm -rf -- "$tmp"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
fail_check() {
  printf '%s: FAILED: %s\n' "$test_name" "$*" >&2
  failures=$((failures + 1))
}

check() {
  local what=$1
  shift
  "$@" || fail_check "$what"
}

# Ends the test: status 1 when a check failed.
finish() {
  if ((failures)); then
    printf '%s: %d check(s) failed\n' "$test_name" "$failures" >&2
    exit 1
  fi
  printf '%s: passed\n' "$test_name"
}

skip() {
  printf '%s: skipped: %s\n' "$test_name" "$*"
  exit 77
}

# Runs the sweep; its status in $status, standard output and error in
# $tmp/out and $tmp/err.
sweep() {
  status=0
  "$sweep" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
}

expect_status() {
  local want=$1 what=$2
  if ((status != want)); then
    fail_check "$what: status $status, expected $want; stderr:"
    sed 's/^/    /' "$tmp/err" >&2
  fi
}

same_file() {
  cmp -s -- "$1" "$2" || {
    fail_check "$3: '$1' differs from '$2'"
    diff -- "$1" "$2" | head -5 >&2 || true
  }
}

[[ -n $search && -x $search ]] || skip "seedsift-search is not built (Google Highway is missing)"

# The reference: one run of seedsift-search over the whole range, on one
# thread (its own tests hold it to seedsift).
# reference NAME BLOCKS FIRST LAST -> $tmp/reference-NAME.txt
reference() {
  "$search" --blocks "$2" --first "$3" --last "$4" --threads 1 --quiet >"$tmp/reference-$1.txt"
  [[ -s $tmp/reference-$1.txt ]] || { fail_check "the reference for $1 found no seed"; return 1; }
}

# The slice numbers a work directory's job log shows run after line $2 (the
# slice is the last word of each command).
logged_slices() {
  awk -F '\t' -v skip="${2:-0}" 'NR > skip && $1 != "Seq" { n = split($9, w, " "); print w[n] }' \
    "$1/joblog" | sort -n | tr '\n' ' '
}

# Replaces the sweep's program in work directory $1 by a script that runs
# the sh code $2 first, with $slice holding its K of --slice K/N (empty
# without), then the program itself, kept beside it; unwrap_program puts the
# program back.
wrap_program() {
  local bin=$1/bin
  [[ -e $bin/real-seedsift-search ]] || mv -- "$bin/seedsift-search" "$bin/real-seedsift-search"
  # shellcheck disable=SC2016 # expanded by the script
  {
    printf '#!/bin/sh\nslice= previous=\n'
    printf 'for a; do [ "$previous" = --slice ] && slice=${a%%%%/*}; previous=$a; done\n'
    printf '%s\n' "$2"
    printf 'exec "$(dirname "$0")/real-seedsift-search" "$@"\n'
  } >"$bin/seedsift-search"
  chmod +x -- "$bin/seedsift-search"
}

unwrap_program() {
  mv -f -- "$1/bin/real-seedsift-search" "$1/bin/seedsift-search"
}

# --- Devices -------------------------------------------------------------------

# Whether the built seedsift-search has the OpenCL engine.
has_opencl() {
  "$search" --version | grep -q '^features: .*engines=[a-z,]*opencl'
}

# A stand-in for a seedsift-search with the OpenCL engine, for the sweeps
# that test what the sweep gives a slice on a device where the engine is not
# built: $tmp/gpu/seedsift-search, whose --version lists the engine. Given
# --device, it needs the engine beside it (an empty file stands for it),
# knows the devices of a machine with two GPUs (gpu, gpu:0, gpu:1, 0, 1;
# another is one line and status 2, as the program's own answer is), writes
# "K DEVICE GPUS" to $tmp/devices (K of --slice K/N, GPUS the GPUs Slurm
# granted, - for none), and searches on the CPU.
make_gpu_stand_in() {
  mkdir -p -- "$tmp/gpu"
  : >"$tmp/gpu/libseedsift-opencl.so"
  # shellcheck disable=SC2016 # expanded by the script
  {
    printf '#!/bin/sh\n'
    printf 'real=%q devices=%q\n' "$search" "$tmp/devices"
    printf '%s\n' \
      'if [ "$1" = --version ]; then' \
      '  "$real" --version | sed "s/ engines=cpu / engines=cpu,opencl /"' \
      '  exit' \
      'fi' \
      'device= slice= previous= n=$#' \
      'while [ "$n" -gt 0 ]; do' \
      '  a=$1' \
      '  shift' \
      '  n=$((n - 1))' \
      '  if [ "$a" = --device ]; then' \
      '    device=$1' \
      '    shift' \
      '    n=$((n - 1))' \
      '    continue' \
      '  fi' \
      '  [ "$previous" = --slice ] && slice=${a%%/*}' \
      '  previous=$a' \
      '  set -- "$@" "$a"' \
      'done' \
      'if [ -n "$device" ]; then' \
      '  if [ ! -f "$(dirname "$0")/libseedsift-opencl.so" ]; then' \
      '    echo "seedsift-search: --device: the OpenCL engine is not beside the program" >&2' \
      '    exit 2' \
      '  fi' \
      '  case $device in' \
      '  gpu | gpu:[01] | [01]) ;;' \
      '  *)' \
      '    echo "seedsift-search: --device $device: there is no such device" >&2' \
      '    exit 2' \
      '    ;;' \
      '  esac' \
      '  echo "$slice $device ${SLURM_JOB_GPUS:--}" >>"$devices"' \
      'fi' \
      'exec "$real" "$@"'
  } >"$tmp/gpu/seedsift-search"
  chmod +x -- "$tmp/gpu/seedsift-search"
}

# The lines of $tmp/devices, sorted, on one line.
devices_used() {
  sort -n -- "$tmp/devices" | tr '\n' ',' | sed 's/,$//'
}

# A TCP port of 127.0.0.1 nobody listens on now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      printf '%s\n' "$port"
      return
    fi
  done
}

# Waits until "$@" succeeds, checking every tenth of a second, for at most
# $wait_tries tries (the service is assumed dead after that).
wait_for() {
  local tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    ((tries < ${wait_tries:-300})) || return 1
    sleep 0.1
  done
}

# --- sshd on 127.0.0.1 ---------------------------------------------------------

# Starts an sshd of the test's own on a free port of 127.0.0.1, with its own
# host key, user key and configuration, and writes $tmp/ssh/config, in which
# "node" reaches it and "deadnode" is a port of 127.0.0.1 nobody answers on.
start_sshd() {
  local sshd=/usr/sbin/sshd
  [[ -x $sshd ]] || skip "no sshd"
  command -v ssh >/dev/null || skip "no ssh"
  local dir=$tmp/ssh
  mkdir -m 700 -- "$dir"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/id"
  cp -- "$dir/id.pub" "$dir/authorized_keys"
  # The privilege separation directory that Debian's sshd expects.
  [[ -d /run/sshd ]] || mkdir -p /run/sshd 2>/dev/null || skip "sshd needs /run/sshd"
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
MaxSessions 50
MaxStartups 50
LogLevel ERROR
SetEnv SEEDSIFT_SWEEP_TEST=$tmp POCL_CACHE_DIR=$tmp/pocl
EOF
    "$sshd" -D -e -f "$dir/sshd_config" 2>>"$dir/sshd.log" &
    sshd_pid=$!
    services+=("$sshd_pid")
    printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1-2 "$dir/host_key.pub")" >"$dir/known_hosts"
    cat >"$dir/config" <<EOF
Host node deadnode
  HostName 127.0.0.1
  User $(id -un)
  IdentityFile $dir/id
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
Host node
  Port $port
Host deadnode
  Port $(free_port)
EOF
    if wait_for ssh -F "$dir/config" node true; then
      return 0
    fi
    kill "$sshd_pid" 2>/dev/null || true
  done
  cat "$dir/sshd.log" >&2
  return 1
}

# --- A single-node Slurm -------------------------------------------------------

# Starts munged, slurmctld and slurmd of the test's own, on free ports, with
# every file under $tmp/slurm, and exports SLURM_CONF for the clients.
start_slurm() {
  local tool
  for tool in munged slurmctld slurmd sbatch squeue sinfo; do
    command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || skip "no $tool"
  done
  [[ $(id -u) == 0 ]] || skip "slurmd runs jobs as root only"
  local dir=$tmp/slurm node
  node=$(hostname -s)
  mkdir -p -- "$dir/munge" "$dir/state" "$dir/spool"
  # munged wants its socket's directory searchable but not readable by others
  # and its key readable by its owner alone.
  chmod 711 "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/key"
  local socket=$dir/munge/munge.socket
  /usr/sbin/munged --foreground --force --socket="$socket" --key-file="$dir/munge/key" \
    --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
    --seed-file="$dir/munge/seed" 2>>"$dir/munge/munged.err" &
  services+=("$!")
  wait_for test -S "$socket" || { cat "$dir/munge/"*.log "$dir/munge/munged.err" >&2; return 1; }
  cat >"$dir/slurm.conf" <<EOF
ClusterName=sweeptest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
GresTypes=gpu
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) Gres=gpu:2 State=UNKNOWN
PartitionName=sweep Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  # Two GPUs that are not there: character devices like /dev/null stand for
  # them, so that Slurm hands one to a job that asks and names it in the
  # job's environment (CUDA_VISIBLE_DEVICES).
  mknod "$dir/gpu0" c 1 3
  mknod "$dir/gpu1" c 1 3
  printf 'NodeName=%s Name=gpu File=%s/gpu[0-1]\n' "$node" "$dir" >"$dir/gres.conf"
  export SLURM_CONF=$dir/slurm.conf
  /usr/sbin/slurmctld -D -c -f "$SLURM_CONF" >>"$dir/slurmctld.out" 2>&1 &
  services+=("$!")
  /usr/sbin/slurmd -D -f "$SLURM_CONF" -N "$node" >>"$dir/slurmd.out" 2>&1 &
  services+=("$!")
  if ! wait_for slurm_idle; then
    cat "$dir"/*.log "$dir"/*.out >&2
    return 1
  fi
}

slurm_idle() {
  [[ $(sinfo -h -o %T 2>/dev/null) == idle ]]
}
