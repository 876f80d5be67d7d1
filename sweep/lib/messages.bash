# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# The sweep's messages and the small helpers every part of it uses. Sourced
# by seedsift-sweep.

readonly me=seedsift-sweep

# Messages go to the standard error the sweep was given, also from a trap
# that runs while a command's standard error is redirected.
exec {stderr}>&2
progress_tty=0
[[ -t 2 ]] && progress_tty=1

progress_clear() {
  if ((progress_tty)); then printf '\r\033[K' >&"$stderr"; fi
}

note() {
  progress_clear
  printf '%s: %s\n' "$me" "$*" >&"$stderr"
}

warn() {
  note "warning: $*"
}

# One line on standard error and status 2: nothing was run.
fail() {
  progress_clear
  printf '%s: error: %s\n' "$me" "$*" >&"$stderr"
  exit 2
}

usage_error() {
  printf "%s: error: %s; try '%s --help'\n" "$me" "$*" "$me" >&"$stderr"
  exit 2
}

# A value as it is shown in a message: at most 60 characters.
shown() {
  local text=$1
  ((${#text} <= 60)) || text="${text:0:40}..."
  printf '%s' "$text"
}

# "1 slice", "2 slices".
counted() {
  if (($1 == 1)); then printf '%s %s' "$1" "$2"; else printf '%s %ss' "$1" "$2"; fi
}

# Seconds from $1 to $2 (both $EPOCHREALTIME), with one decimal. Durations
# are shown in seconds: the sweep formats no other way.
seconds_between() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'
}

absolute() {
  if [[ $1 == /* ]]; then printf '%s\n' "$1"; else printf '%s\n' "$PWD/$1"; fi
}

# Whether the decimal $1 is greater than the decimal $2, both without
# leading zeros (any length: the seeds go up to 2^64 - 1).
greater() {
  ((${#1} != ${#2})) && { ((${#1} > ${#2})); return; }
  [[ $1 > $2 ]]
}

# Runs "$@" in the background and waits for it, so that a signal is acted on
# at once; returns its status.
waited() {
  "$@" &
  local pid=$!
  local status=0
  wait "$pid" || status=$?
  return "$status"
}

# Sleeps in the background, so that a loop ends as soon as it is told to.
pause() {
  sleep "$1" &
  sleeper=$!
  wait "$sleeper" || true
  sleeper=''
}
