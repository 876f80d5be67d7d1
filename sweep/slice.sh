#!/bin/sh
# One slice of a seedsift sweep: sh slice.sh K [watch] [--device WORD], run
# in the work directory or in a host's copy of it, which hold
# bin/seedsift-search (with Highway's library and the OpenCL engine, when it
# has one, beside it), plan.txt (the table), args (the search's options, one a
# line), cut (the number of slices) and, for a sweep on a device, device
# (seedsift-search's --device). The seeds go to out/.slice-K.tmp, renamed to
# out/slice-K.txt only when the program exited 0; a slice that already has
# its result is not run again. The attempt's status is left in
# status/slice-K ("timeout" when the sweep stopped it for its time, status
# 124). Plain POSIX sh, as the hosts may have nothing else.
#
# watch: the slice also stops when its standard input ends, as it does on a
# host when the ssh connection that started it is gone (a host that froze
# and came back finds its sweep gone), so that nothing runs on for nobody.
# --device WORD: the device of the job slot that runs the slice (one GPU of
# a host), instead of the sweep's.
k=$1
shift
mode='' device=''
if [ -f device ]; then
  device=$(cat device) || exit 1
fi
while [ "$#" -gt 0 ]; do
  case $1 in
  watch) mode=watch ;;
  --device)
    [ "$#" -ge 2 ] || exit 2
    device=$2
    shift
    ;;
  *) exit 2 ;;
  esac
  shift
done
[ -f "out/slice-$k.txt" ] && exit 0
mkdir -p out status || exit 1
# The attempt's start, for the sweep's time limit, which stops this process
# (or, on Slurm, its task) after noting the limit in timedout/slice-K.
if [ -d running ]; then
  rm -f "timedout/slice-$k"
  echo "$$" >"running/slice-$k" 2>/dev/null
fi
# The record as the sweep wrote it: a file cut short (a full disk) stops the
# slice, which must never search another table or range.
n=$(cat cut) || exit 1
case $n in
'' | *[!0-9]*)
  echo "slice.sh: the file cut holds no number of slices" >&2
  exit 2
  ;;
esac
set --
while IFS= read -r argument; do
  set -- "$@" "$argument"
done <args
if [ "${1:-}" != --blocks ]; then
  echo "slice.sh: the file args does not start with --blocks" >&2
  exit 2
fi
[ -n "$device" ] && set -- "$@" --device "$device"
t=out/.slice-$k.tmp
p=''
# shellcheck disable=SC2317 # called by the traps
stop() {
  [ -n "$p" ] && kill "$p" 2>/dev/null
  rm -f "$t"
  if [ -f "timedout/slice-$k" ]; then
    echo timeout >"status/slice-$k"
    exit 124
  fi
  exit "$1"
}
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
# In the background, so that a signal is acted on at once.
LD_LIBRARY_PATH=$PWD/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  ./bin/seedsift-search "$@" --slice "$k/$n" --threads 1 --quiet <&- >"$t" &
p=$!
w=''
if [ "$mode" = watch ]; then
  # Standard input by another number: an asynchronous list's own reads
  # /dev/null.
  exec 3<&0
  { cat <&3 >/dev/null 2>&1; kill -TERM "$$"; } >/dev/null 2>&1 &
  w=$!
  exec 3<&-
fi
wait "$p"
s=$?
p=''
[ -n "$w" ] && kill "$w" 2>/dev/null
if [ "$s" -eq 0 ]; then
  mv -f "$t" "out/slice-$k.txt" || s=1
else
  rm -f "$t"
fi
echo "$s" >"status/slice-$k"
exit "$s"
