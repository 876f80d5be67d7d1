#!/usr/bin/env bash
# shellcheck disable=SC2154 # stage, host_names, host_ssh, host_gpus: from hosts/conf
# One slice of a seedsift sweep over hosts: bash host-slice.bash K, run by GNU
# parallel in the work directory, which the sweep prepared: hosts/conf names
# the hosts that answered, the ssh command of each and whether its slots are
# GPUs, hosts/slots/I.J is job slot J of host I. The slice takes a free slot
# (first of a host where it has not failed yet), runs slice.sh there, in the
# host's copy of the work directory (on the slot's GPU, gpu:J-1, when the
# host's slots are GPUs), copies the result back, checks its size, and only
# then removes the host's copy. The cause of a failure goes to status/slice-K:
#   N HOST      the slice exited with status N on HOST
#   lost HOST   HOST stopped answering (it takes no more slices)
#   ssh HOST    the connection to HOST broke, HOST answers again
#   copy HOST   the result could not be copied back from HOST (it is kept there)
#   nohost      no host answers any more
#   0 HOST      done on HOST
set -uo pipefail

k=$1
# shellcheck source=/dev/null # written by the sweep
source hosts/conf

report() {
  printf '%s\n' "$1" >"status/slice-$k"
}

# Takes a free slot; its lock is held until this script ends. Waits while
# every slot of the hosts left is busy (a lost host's jobs move to the others).
slot_fd=''
take_slot() {
  local pass slot i
  for ((pass = 0; ; pass++)); do
    local live=0
    for slot in hosts/slots/*; do
      i=${slot##*/}
      i=${i%.*}
      [[ -e hosts/lost/$i ]] && continue
      live=1
      ((pass == 0)) && [[ -e hosts/failed/$k.$i ]] && continue
      exec {slot_fd}>"$slot"
      if flock -n "$slot_fd"; then
        host=$i slot_number=${slot##*.}
        return 0
      fi
      exec {slot_fd}>&-
    done
    if ((!live)); then
      report nohost
      exit 1
    fi
    ((pass > 0)) && sleep 0.2
  done
}

host='' slot_number=''
take_slot
name=${host_names[host]}
device=()
((host_gpus[host])) && device=(--device "gpu:$((slot_number - 1))")
if [[ $name == : ]]; then
  exec sh slice.sh "$k" "${device[@]}"
fi
eval "ssh_command=(${host_ssh[host]})"

# The slice, run in the host's copy; prints the result's size in bytes.
status=0
# Its standard input is a pipe that stays open while this script runs and
# closes when it ends: the host stops the slice when the connection is gone.
keep=hosts/.keep-$k.$$
rm -f -- "$keep"
if ! mkfifo -- "$keep" || ! exec {keep_fd}<>"$keep"; then
  report "1 $name"
  exit 1
fi
rm -f -- "$keep"
size=$("${ssh_command[@]}" "cd $stage && sh slice.sh $k watch ${device[*]} && wc -c <out/slice-$k.txt" <&"$keep_fd") || status=$?
exec {keep_fd}<&-
if ((status == 255)); then
  # ssh's own failure: the host is lost unless it answers at once.
  if timeout 15 "${ssh_command[@]}" true </dev/null >/dev/null 2>&1; then
    report "ssh $name"
    : >"hosts/failed/$k.$host"
  else
    : >"hosts/lost/$host"
    report "lost $name"
  fi
  exit 255
elif ((status != 0)); then
  report "$status $name"
  : >"hosts/failed/$k.$host"
  exit "$status"
fi

# The result comes back whole or the attempt fails, and the host's copy stays
# for the next attempt.
t=out/.slice-$k.tmp
trap 'rm -f "$t"; exit 143' TERM
trap 'rm -f "$t"; exit 130' INT
trap 'rm -f "$t"; exit 129' HUP
size=${size//[[:space:]]/}
if ! "${ssh_command[@]}" "cat $stage/out/slice-$k.txt" </dev/null >"$t" ||
  [[ $(stat -c %s -- "$t" 2>/dev/null) != "$size" ]] ||
  ! mv -f -- "$t" "out/slice-$k.txt"; then
  rm -f -- "$t"
  report "copy $name"
  exit 1
fi
report "0 $name"
"${ssh_command[@]}" "rm -f $stage/out/slice-$k.txt" </dev/null >/dev/null 2>&1 || true
exit 0
