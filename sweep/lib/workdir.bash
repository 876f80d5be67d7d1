# shellcheck shell=bash disable=SC2034,SC2154
# (The sweep's state is global: set in one file, read in another.)
# The work directory and the plan: the program in bin/ (built once per work
# directory or copied from --program), what it can do (its --version), the
# record of the search (plan.txt and cut) and the slices without a result.
# Sourced by seedsift-sweep.

# Writes the lines $2... to the file $1 of the work directory, whole or not
# at all (a new file renamed into place). A failure, such as a full disk,
# ends the sweep with one line that says why.
put_lines() {
  local file=$1 why=''
  shift
  if ! why=$({ printf '%s\n' "$@" >"$file.new"; } 2>&1) ||
    ! why=$(mv -f -- "$file.new" "$file" 2>&1); then
    rm -f -- "$file.new" 2>/dev/null
    fail "cannot write '$(shown "$file")': ${why##*: }"
  fi
}

# Opens (or makes) the work directory $work and takes its lock: one sweep
# at a time. GNU parallel, the slices and a build hold the lock too, so that
# whatever a sweep started keeps a second one out. What a sweep killed with
# kill -9 leaves running is stopped within a second by its watchdog; a rerun
# waits for that.
open_work_dir() {
  work=$(absolute "$work")
  work_new=0
  if [[ ! -d $work ]]; then
    [[ -e $work ]] && fail "the work directory '$(shown "$work")' is not a directory"
    mkdir -p -- "$work" 2>/dev/null || fail "cannot create the work directory '$(shown "$work")'"
    work_new=1
  fi
  [[ -w $work ]] || fail "cannot write to the work directory '$(shown "$work")'"
  # The program was called seedsift-simd before 0.17; its work directories
  # hold another program and another record, and are not taken over.
  if [[ -e $work/bin/seedsift-simd && ! -e $work/bin/seedsift-search ]]; then
    fail "'$(shown "$work")' is the work directory of an older sweep (it holds bin/seedsift-simd); delete it or give another --work to start afresh"
  fi
  readonly work work_new
  bin=$work/bin out=$work/out status_dir=$work/status joblog=$work/joblog
  exec {lock}>"$work/lock"
  if ! flock -n "$lock"; then
    local holder
    holder=$(cat -- "$work/sweep.pid" 2>/dev/null || true)
    if [[ $holder =~ ^[0-9]+$ ]] && kill -0 "$holder" 2>/dev/null; then
      fail "another sweep (process $holder) is running in '$(shown "$work")'"
    fi
    note "waiting for what a sweep that was killed started to stop"
    flock -w 60 "$lock" || fail "'$(shown "$work")' is still locked by what a killed sweep started"
  fi
  put_lines "$work/sweep.pid" "$$"
}

# --- What a program can do -------------------------------------------------------

# Reads the --version of program $1 (named $2 in messages) into
# program_options, a list ",--a,--b,", and program_engines, "cpu" or
# "cpu,opencl": a seedsift-search prints its name and version, then
# "features: engines=cpu,opencl ... options=--a,--b". A program from before
# the engines were named has the CPU's alone.
read_features() {
  local text line options='' engines=''
  text=$("$1" --version 2>/dev/null </dev/null) || true
  [[ $text == "seedsift-search "* ]] ||
    fail "$2 is not a seedsift-search (its --version does not say so)"
  while IFS= read -r line; do
    [[ $line == 'features: '* ]] || continue
    options=$(tr ' ' '\n' <<<"${line#features: }" | sed -n 's/^options=//p')
    engines=$(tr ' ' '\n' <<<"${line#features: }" | sed -n 's/^engines=//p')
  done <<<"$text"
  program_engines=${engines:-cpu}
  [[ -n $options ]] ||
    fail "$2 is a seedsift-search too old for the sweep (its --version has no features line)"
  program_options=",$options,"
  if ! has_option --plan || ! has_option --slots || ! has_option --slice; then
    fail "$2 is not a seedsift-search that plans a sweep (--plan, --slots, --slice)"
  fi
}

has_option() {
  [[ $program_options == *",$1,"* ]]
}

has_engine() {
  [[ ",$program_engines," == *",$1,"* ]]
}

# --- The program -------------------------------------------------------------------

# The OpenCL engine: a plugin that seedsift-search loads from its own
# directory when it is given --device, built by its own target.
readonly opencl_target=seedsift-opencl
readonly opencl_plugin=lib$opencl_target.so

# Copies $1 to $2 unless it is there already: through a new file renamed into
# place, so that a slice never starts a half-copied program. A copy that
# fails (a full disk) leaves nothing behind and ends the sweep with one line,
# what cp said last.
install_file() {
  local why=''
  cmp -s -- "$1" "$2" && return 0
  if ! why=$(cp -f -- "$1" "$2.new" 2>&1) || ! why=$(mv -f -- "$2.new" "$2" 2>&1); then
    rm -f -- "$2.new" 2>/dev/null
    fail "cannot copy '$(shown "$1")' into '$(shown "$(dirname -- "$2")")': ${why##*: }"
  fi
}

# bin/ holds seedsift-search and, beside it, Highway's library, which the hosts
# and the Slurm nodes may lack, and the OpenCL engine when the program has
# one; the slices find them there.
install_program() {
  local from=$1 library from_dir
  mkdir -p -- "$bin" 2>/dev/null || fail "cannot create '$(shown "$bin")'"
  install_file "$from" "$bin/seedsift-search"
  from_dir=$(dirname -- "$from")
  if [[ -f $from_dir/$opencl_plugin ]]; then
    install_file "$from_dir/$opencl_plugin" "$bin/$opencl_plugin"
  else
    # Another program's engine would not fit this one.
    rm -f -- "$bin/$opencl_plugin"
  fi
  library=$(ldd -- "$from" 2>/dev/null | awk '$1 ~ /^libhwy\.so/ && $3 ~ /^\// { print $3; exit }') || true
  if [[ -n $library ]]; then
    local name
    name=$(ldd -- "$from" | awk '$1 ~ /^libhwy\.so/ { print $1; exit }')
    install_file "$library" "$bin/$name"
  fi
}

# Stops the build whose process group is $1 when the sweep is gone (killed
# with kill -9), and removes a build made outside the work directory ($2).
# It holds the work directory's lock until then.
build_watchdog() {
  trap - INT HUP EXIT
  sleeper=''
  trap '[[ -n $sleeper ]] && kill "$sleeper" 2>/dev/null; exit 0' TERM
  while kill -0 "$$" 2>/dev/null; do pause 0.1; done
  kill -TERM -- "-$1" 2>/dev/null || true
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    kill -0 -- "-$1" 2>/dev/null || break
    pause 0.1
  done
  kill -KILL -- "-$1" 2>/dev/null || true
  [[ $2 == "$work"/* ]] || rm -rf -- "$2"
  exit 0
}

watchdog_pid=''
stop_watchdog() {
  if [[ -n $watchdog_pid ]]; then
    kill "$watchdog_pid" 2>/dev/null || true
    wait "$watchdog_pid" 2>/dev/null || true
    watchdog_pid=''
  fi
}

# Runs the shell code $1 with the arguments after it as one build step, in
# a process group of its own (the compilers too), watched; its output goes
# to build.log. Returns its status.
build_step() {
  local code=$1 status=0
  shift
  setsid sh -c "$code" sh "$@" </dev/null >>"$work/build.log" 2>&1 &
  build_pid=$!
  build_watchdog "$build_pid" "$build_dir" &
  watchdog_pid=$!
  wait "$build_pid" || status=$?
  build_pid=''
  stop_watchdog
  return "$status"
}

# Builds seedsift-search from this source tree, once per work directory: in
# build/ where CMake can take the work directory's path, else in a temporary
# directory; the build is removed once the program is in bin/. The table
# compiler, a small program with the same reader, is built first and checks
# the table and the range, so that a mistake in them is told before the long
# part of the build.
build_program() {
  command -v cmake >/dev/null || fail "cmake is needed to build seedsift-search (or give --program)"
  local log=$work/build.log
  if [[ $work == *[\"\\\$\;#]* ]]; then
    build_dir=$(mktemp -d "${TMPDIR:-/tmp}/seedsift-sweep-build.XXXXXX")
  else
    build_dir=$work/build
  fi
  : >"$log"
  if ((progress_tty)); then printf '%s: building seedsift-search...' "$me" >&2; fi
  # shellcheck disable=SC2016 # expanded by sh
  build_step 'cmake -S "$1" -B "$2" && cmake --build "$2" -j "$3" --target seedsift-table' \
    "$source_dir" "$build_dir" "$cores" ||
    { progress_clear; fail "building seedsift-search failed; see '$(shown "$log")'"; }
  # A table that is not a file (a pipe) can be read only once: the search
  # reads it.
  if [[ -x $build_dir/seedsift-table ]] && [[ ! -e $blocks || -f $blocks ]]; then
    local messages status=0
    messages=$("$build_dir/seedsift-table" "${search_args[@]}" 2>&1 </dev/null >/dev/null) || status=$?
    ((status == 0)) || { progress_clear; refuse_input "$messages"; }
  fi
  # The OpenCL engine too, where the configuration found OpenCL and made its
  # target.
  # shellcheck disable=SC2016 # expanded by sh
  build_step 'cmake --build "$1" -j "$2" --target seedsift-search &&
    if cmake --build "$1" --target help | grep -E "^(\.\.\. )?$3(:|\$)" >/dev/null; then
      cmake --build "$1" -j "$2" --target "$3"
    fi' "$build_dir" "$cores" "$opencl_target" ||
    { progress_clear; fail "building seedsift-search failed; see '$(shown "$log")'"; }
  progress_clear
  [[ -x $build_dir/seedsift-search ]] || fail "building seedsift-search failed; see '$(shown "$log")'"
  install_program "$build_dir/seedsift-search"
  rm -rf -- "$build_dir"
  build_dir=''
}

# --- The record: the table, the range, the cut ----------------------------------

# The search's options as the user gave them.
search_options() {
  search_args=()
  ((blocks_given)) && search_args+=(--blocks "$blocks")
  ((first_given)) && search_args+=(--first "$first")
  ((last_given)) && search_args+=(--last "$last")
  [[ -n $space ]] && search_args+=(--space "$space")
  [[ -n $mismatches ]] && search_args+=(--mismatches "$mismatches")
  return 0
}

# The table is read once, here, and the slices search the plan's rows. With
# --slots the plan ends with the cut seedsift-search advises ("# slices N",
# from its speed measured here), which is not part of the record.
make_plan() {
  local status=0 messages
  plan_new=$work/.plan.new
  local -a slots=()
  if [[ -z $slices && ! ( -f $work/plan.txt && -f $work/cut ) ]]; then
    slots=(--slots "$(slots_guess)")
  fi
  messages=$("$bin/seedsift-search" "${search_args[@]}" --plan "${slots[@]}" 2>&1 >"$plan_new.all" </dev/null) || status=$?
  ((status == 0)) || refuse_input "$messages"
  [[ -n $messages ]] && printf '%s\n' "$messages" >&2
  advised=$(awk '$1 == "#" && $2 == "slices" { print $3 }' "$plan_new.all")
  local why=''
  why=$({ grep -v '^# slices ' "$plan_new.all" >"$plan_new"; } 2>&1) || (($? == 1)) ||
    fail "cannot write '$(shown "$plan_new")': ${why##*: }"
  rm -f -- "$plan_new.all"
  plan_space=$(plan_value space) plan_first=$(plan_value first) plan_last=$(plan_value last)
  seed_count=$(plan_value seeds)
  plan_mismatches=$(plan_value mismatches)
  [[ $plan_first =~ ^[0-9]+$ && $plan_last =~ ^[0-9]+$ && $seed_count =~ ^[0-9]+$ ]] ||
    fail "seedsift-search --plan printed no range"
  # A work directory serves only the search it was made for.
  if [[ -f $work/plan.txt ]] && ! cmp -s -- "$work/plan.txt" "$plan_new"; then
    fail "'$(shown "$work")' holds a sweep of other known blocks, another seed range or another number of blocks allowed to disagree; give another --work, or remove that directory to start over"
  fi
}

# The device a resumed sweep recorded (in the file device, which the slices
# read; none without it) is the sweep's: another is refused, as another cut is.
recorded_device() {
  local recorded=''
  [[ -f $work/device ]] && recorded=$(<"$work/device")
  if [[ -n $device && $device != "$recorded" ]]; then
    if [[ -n $recorded ]]; then
      fail "'$(shown "$work")' holds a sweep on --device $recorded, not $device; leave out --device to resume it"
    else
      fail "'$(shown "$work")' holds a sweep without --device; leave out --device to resume it, or give another --work"
    fi
  fi
  device=$recorded
}

plan_value() {
  awk -v key="$1" '$1 == "#" && $2 == key { print $3; exit }' "$plan_new"
}

# The slice count asked for, at most the number of seeds.
capped() {
  if greater "$1" "$seed_count"; then printf '%s\n' "$seed_count"; else printf '%s\n' "$1"; fi
}

# Seeds a slice should hold at least to pay for its start (the program
# starting, reading its plan and measuring nothing): about 10^7 seeds, some
# 25 ms of one core.
readonly short_slice=10000000

# The cut: the one recorded, or --slices, or seedsift-search's advice (slices
# of about three minutes at its speed here, at least four per job slot, at
# most 10000), at most what Slurm's job arrays hold. Recorded with the plan
# unless only the estimate is wanted.
make_cut() {
  fresh=0
  if [[ -f $work/plan.txt && -f $work/cut ]]; then
    slice_count=$(<"$work/cut")
    [[ $slice_count =~ ^[1-9][0-9]*$ ]] ||
      fail "'$(shown "$work")' holds no cut that can be read (the file cut); remove that directory to start over"
    if [[ -n $slices ]] && (($(capped "$slices") != slice_count)); then
      fail "'$(shown "$work")' holds a sweep cut into $(counted "$slice_count" slice), not $slices; leave out --slices to resume it"
    fi
    recorded_device
  else
    if [[ -n $slices ]]; then
      slice_count=$(capped "$slices")
      if ((slice_count > 4 * $(slots_guess))) && greater "$short_slice" "$(awk -v n="$seed_count" -v k="$slice_count" 'BEGIN { printf "%.0f", n / k }')"; then
        warn "$slice_count slices of $seed_count seeds hold fewer than $short_slice seeds each: starting them costs more than searching them; fewer slices would be faster"
      fi
    else
      [[ $advised =~ ^[1-9][0-9]*$ ]] || fail "seedsift-search --plan --slots advised no cut"
      slice_count=$advised
      ((slurm && slice_count > slurm_max_index)) && slice_count=$slurm_max_index
    fi
    if ((slurm && slice_count > slurm_max_index)); then
      fail "$slice_count slices are more than this cluster's job arrays hold (at most $slurm_max_index); give --slices"
    fi
    # --estimate records nothing: the sweep may still be cut otherwise.
    if ((!estimate_only)); then
      if [[ -n $device ]]; then
        put_lines "$work/device" "$device"
      else
        rm -f -- "$work/device"
      fi
      put_lines "$work/cut" "$slice_count"
      fresh=1
      # The record comes last: a work directory with a record is complete.
      mv -f -- "$plan_new" "$work/plan.txt"
    fi
  fi
  readonly slice_count
}

# What the slices need beside the program: args, the options every slice
# gives seedsift-search besides its --slice, one a line, and slice.sh. The
# plan's bounds are unsigned; a range that counts up past 2^64 - 1 was given
# with a negative first seed, and is given so again.
write_slice_files() {
  local slice_first=$plan_first
  greater "$plan_first" "$plan_last" && slice_first=$((plan_first))
  slice_args=(--first "$slice_first" --last "$plan_last")
  has_option --space && slice_args+=(--space "$plan_space")
  # A plan that allows disagreements was made by a program that has the
  # option.
  [[ -n $plan_mismatches ]] && slice_args+=(--mismatches "$plan_mismatches")
  put_lines "$work/args" --blocks plan.txt "${slice_args[@]}"
  [[ -f $source_dir/sweep/slice.sh ]] ||
    fail "cannot find the slice script beside the sweep ('$(shown "$source_dir/sweep/slice.sh")')"
  install_file "$source_dir/sweep/slice.sh" "$work/slice.sh"
}

# seedsift-search's own estimate of the search on this many job slots (a
# short measurement of its speed here), of the plan $1.
estimate() {
  local status=0
  "$bin/seedsift-search" --blocks "$1" "${slice_args[@]}" --estimate --slots "$(slots_guess)" </dev/null ||
    status=$?
  ((status == 0)) && return 0
  end_if_pipe_closed "$status"
  fail "seedsift-search --estimate failed (status $status)"
}

# The slices without a result, in order.
missing_slices() {
  local k
  for ((k = 1; k <= slice_count; k++)); do
    [[ -f $out/slice-$k.txt ]] || printf '%s\n' "$k"
  done
}

# The slices with a result.
done_count() {
  local files
  shopt -s nullglob
  files=("$out"/slice-*.txt)
  shopt -u nullglob
  printf '%s\n' "${#files[@]}"
}
