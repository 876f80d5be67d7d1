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
#   timeout HOST  stopped on HOST by the sweep's time limit
#   0 HOST      done on HOST
set -uo pipefail

k=$1
# shellcheck source=/dev/null # written by the sweep
source hosts/conf

report() {
  printf '%s\n' "$1" >"status/slice-$k"
}

# Takes a free slot; its lock is held until this script ends. A host where
# this slice failed (or ran out of time) is taken only when every host left
# has failed it: while another is left, the slice waits for a slot there.
# Waits while every slot of the hosts left is busy (a lost host's jobs move
# to the others).
slot_fd=''
take_slot() {
  local slot i live elsewhere
  for (( ; ; )); do
    live=0 elsewhere=0
    for slot in hosts/slots/*; do
      i=${slot##*/}
      i=${i%.*}
      [[ -e hosts/lost/$i ]] && continue
      live=1
      [[ -e hosts/failed/$k.$i ]] || elsewhere=1
    done
    if ((!live)); then
      report nohost
      exit 1
    fi
    for slot in hosts/slots/*; do
      i=${slot##*/}
      i=${i%.*}
      [[ -e hosts/lost/$i ]] && continue
      ((elsewhere)) && [[ -e hosts/failed/$k.$i ]] && continue
      exec {slot_fd}>"$slot"
      if flock -n "$slot_fd"; then
        host=$i slot_number=${slot##*.}
        return 0
      fi
      exec {slot_fd}>&-
    done
    sleep 0.2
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

# The attempt's start, for the sweep's time limit: past it the sweep notes
# the limit in timedout/slice-K and stops this script, which stops the
# slice (its ssh; the host stops the slice when the connection is gone),
# reports it and leaves the host to be tried last for this slice.
rm -f -- "timedout/slice-$k"
[[ -d running ]] && printf '%s\n' "$$" >"running/slice-$k" 2>/dev/null
ssh_pid='' answer=hosts/.size-$k.$$
# shellcheck disable=SC2317 # called by the traps
stopped() {
  [[ -n $ssh_pid ]] && kill "$ssh_pid" 2>/dev/null
  rm -f -- "$answer"
  if [[ -f timedout/slice-$k ]]; then
    : >"hosts/failed/$k.$host"
    report "timeout $name"
    exit 124
  fi
  exit "$1"
}
trap 'stopped 143' TERM
trap 'stopped 130' INT
trap 'stopped 129' HUP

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
# In the background, so that a signal is acted on at once.
"${ssh_command[@]}" "cd $stage && sh slice.sh $k watch ${device[*]} && wc -c <out/slice-$k.txt" <&"$keep_fd" >"$answer" &
ssh_pid=$!
wait "$ssh_pid" || status=$?
ssh_pid=''
size=$(<"$answer") || size=''
rm -f -- "$answer"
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
answer=$t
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
