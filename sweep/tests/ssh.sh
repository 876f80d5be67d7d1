#!/usr/bin/env bash
# Slices run on another machine over ssh: an sshd of the test's own on
# 127.0.0.1 serves as the node, beside a host that does not answer, a host
# whose key is unknown and this machine. The node receives the program and
# the table once, its results come back, and it is left clean. A result that
# cannot be copied back fails its slice, whose result stays on the node until
# a later run copies it. A node lost during the sweep, or frozen (given up
# by ssh's keep-alive): its slices run here, also when they ran on the
# node's GPUs.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

command -v parallel >/dev/null || skip "no GNU parallel"
start_sshd
config=$tmp/ssh/config
# A host whose key is unknown: ssh would ask, and the sweep's BatchMode makes
# it fail at once, with ssh's reason.
cat >>"$config" <<EOF
Host strangenode
  HostName 127.0.0.1
  Port $(awk '$1 == "Port" { print $2 }' "$tmp/ssh/sshd_config")
  User $(id -un)
  IdentityFile $tmp/ssh/id
  UserKnownHostsFile /dev/null
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking ask
EOF

dense=$data/dense-blocks.txt
first=1000000000 last=1001999999
reference dense "$dense" "$first" "$last"
work="$space/work"
# The node, given with an ssh command of its own, a dead host, the stranger
# and this machine.
printf '# the test node, a dead host and this machine\n1/ssh -F %s node\n\n1/deadnode\n1/strangenode\n1/:\n' \
  "$config" >"$space/hosts"
# The node's copies, as they are before the sweep.
remote_copies() {
  ssh -F "$config" node 'ls -A ~/.seedsift-sweep 2>/dev/null || true'
}
remote_copies >"$tmp/remote-before"
run() {
  sweep --blocks "$dense" --first "$first" --last "$last" --slices 4 \
    --hosts "$space/hosts" --ssh "ssh -F $config" --work "$work" "$@"
}
run --program "$search"
expect_status 0 "the sweep on the node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on the node"
check "the dead host is named" grep -q "^seedsift-sweep: host '1/deadnode' does not answer (" "$tmp/err"
check "the stranger is named with ssh's reason" \
  grep -q "^seedsift-sweep: host '1/strangenode' does not answer (Host key verification failed.)" "$tmp/err"
# Two job slots, one here and one on the node, start the first two slices
# together.
check "the slices ran on the node and here, nowhere else" \
  test "$(cat -- "$work"/status/slice-* | sort -u | tr '\n' ' ')" = "0 0 node "
check "every slice ran" test "$(logged_slices "$work")" = "1 2 3 4 "
remote_copies | check "the node is left as it was" cmp -s - "$tmp/remote-before"
check "no ssh connection is left" test -z "$(find /tmp -maxdepth 1 -name 'seedsift-sweep-ssh.*' -newer "$tmp/remote-before")"

# On the node alone: slice 2's result cannot be copied back (a directory
# stands in the way of its temporary file). The slice fails after its
# attempts, having run once; the node keeps its result, and once the way is
# clear the next run copies it without running the slice again.
printf '1/node\n' >"$space/hosts"
rm -f -- "$work"/out/slice-*.txt
mkdir -- "$work/out/.slice-2.tmp"
wrap_program "$work" "echo \"\$slice\" >>'$tmp/ran'"
run
expect_status 1 "the sweep whose result cannot come back"
check "the slice is reported with its cause" \
  grep -q '^seedsift-sweep: 1 of 4 slices failed: 2 (result not copied back from node (kept there)); ' "$tmp/err"
check "slice 2 ran once" test "$(grep -c -x 2 "$tmp/ran")" = 1
rmdir -- "$work/out/.slice-2.tmp"
run
expect_status 0 "the sweep that copies the kept result"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep that copies the kept result"
check "slice 2 still ran once" test "$(grep -c -x 2 "$tmp/ran")" = 1
remote_copies | check "the node is left as it was again" cmp -s - "$tmp/remote-before"

# A slice that hangs on the node, which still answers (a wedged driver):
# stopped at its time limit, and run again here, where it has not failed.
# The first slice to start on the node hangs there on every attempt.
wrap_program "$work" "
if [ -n \"\$slice\" ] && [ \"\$PWD\" != '$work' ]; then
  mkdir '$tmp/hung' 2>/dev/null && echo \"\$slice\" >'$tmp/hung/slice'
  while [ ! -s '$tmp/hung/slice' ]; do sleep 0.1; done
  [ \"\$slice\" = \"\$(cat '$tmp/hung/slice')\" ] && exec sleep 600
fi
:"
printf '1/node\n1/:\n' >"$space/hosts"
rm -f -- "$work"/out/slice-*.txt
run --slice-timeout 3
expect_status 0 "the sweep with a slice that hangs on the node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep with a slice that hangs on the node"
hung=$(cat -- "$tmp/hung/slice" 2>/dev/null) || hung=''
check "the summary names the slice stopped on the node" \
  grep -qE "; stopped at the time limit and run again: $hung \(after 3 s\)$" "$tmp/err"
check "the slice stopped on the node ran here" test "$(cat -- "$work/status/slice-$hung" 2>/dev/null)" = 0
remote_copies | check "the node is left as it was after the slice that hung" cmp -s - "$tmp/remote-before"

# The node lost while a slice runs there: its sshd and everything under it
# die. The slice is run again here, and the sweep completes.
# On the node the program announces itself and waits; here it searches.
wrap_program "$work" "[ -z \"\$slice\" ] || [ \"\$PWD\" = '$work' ] || { echo \"\$PWD\" >>'$tmp/on-node'; while :; do sleep 1; done; }"
printf '1/node\n1/:\n' >"$space/hosts"

# Starts the sweep over the node and this machine afresh, in the background
# and in a process group of its own, and waits until a slice has started on
# the node (named `$1` in the failure).
start_node_sweep() {
  rm -f -- "$work"/out/slice-*.txt
  set -m
  "$sweep" --blocks "$dense" --first "$first" --last "$last" --hosts "$space/hosts" \
    --ssh "ssh -F $config" --work "$work" >"$tmp/out" 2>"$tmp/err" </dev/null &
  sweep_pid=$!
  set +m
  wait_tries=3000 wait_for test -s "$tmp/on-node" || fail_check "no slice started on $1"
}
start_node_sweep "the node"

# The node is lost: its sshd and all it runs are killed at once; then the
# sweep is waited for, its status in `status`.
lose_node() {
  mapfile -t node_processes < <(descendants "$sshd_pid")
  status=0
  {
    kill -KILL "$sshd_pid" "${node_processes[@]}" || true
    wait "$sweep_pid" || status=$?
  } 2>/dev/null # no word from the shell on the killed sshd
}

# The processes under the sshd, found through their parents.
descendants() {
  local stat fields pid ppid
  local -A children=()
  for stat in /proc/[0-9]*/stat; do
    fields=$(cat -- "$stat" 2>/dev/null) || continue
    pid=${fields%% *}
    fields=${fields##*) }
    read -r _ ppid _ <<<"$fields"
    children[$ppid]+=" $pid"
  done
  local queue=("$1") next
  while ((${#queue[@]})); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    for pid in ${children[$next]:-}; do
      printf '%s\n' "$pid"
      queue+=("$pid")
    done
  done
}

lose_node
expect_status 0 "the sweep that lost its node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep that lost its node"
check "every slice's last attempt ran here" test "$(cat -- "$work"/status/slice-* | sort -u)" = 0
# What the lost node kept is removed as a reboot would.
rm -rf -- "$HOME/.seedsift-sweep/$(<"$work/id")"
rmdir -- "$HOME/.seedsift-sweep" 2>/dev/null || true

# A node that freezes while a slice runs there (its sshd and everything
# under it stopped): ssh's keep-alive gives it up, and the slice runs here.
rm -rf -- "$tmp/ssh" "$tmp/on-node"
start_sshd
start_node_sweep "the frozen node"
mapfile -t node_processes < <(descendants "$sshd_pid")
kill -STOP "$sshd_pid" "${node_processes[@]}"
status=0
wait "$sweep_pid" || status=$?
kill -CONT "$sshd_pid" "${node_processes[@]}" 2>/dev/null || true
expect_status 0 "the sweep whose node froze"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep whose node froze"
check "every slice's last attempt ran here after the freeze" test "$(cat -- "$work"/status/slice-* | sort -u)" = 0
rm -rf -- "$HOME/.seedsift-sweep/$(<"$work/id")"
rmdir -- "$HOME/.seedsift-sweep" 2>/dev/null || true

# A node of two GPUs lost while a slice runs on one of them: the slice is run
# again here, on the CPU. The program is the stand-in for one with the
# OpenCL engine (lib.sh), which goes to the node beside it.
make_gpu_stand_in
unwrap_program "$work"
cp -f -- "$tmp/gpu/seedsift-search" "$tmp/gpu/libseedsift-opencl.so" "$work/bin/"
wrap_program "$work" "[ -z \"\$slice\" ] || [ \"\$PWD\" = '$work' ] || { echo \"\$PWD\" >>'$tmp/on-node'; echo \"\$*\" >>'$tmp/node-arguments'; while :; do sleep 1; done; }"
printf '2gpu/node\n1/:\n' >"$space/hosts"
rm -f -- "$tmp/on-node"
start_node_sweep "the GPU node"
lose_node
expect_status 0 "the sweep that lost its GPU node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep that lost its GPU node"
check "the node's slices ran on its GPUs" grep -qE -- '--device gpu:[01]( |$)' "$tmp/node-arguments"
check "every slice's last attempt ran here after the GPU node was lost" \
  test "$(cat -- "$work"/status/slice-* | sort -u)" = 0
rm -rf -- "$HOME/.seedsift-sweep/$(<"$work/id")"
rmdir -- "$HOME/.seedsift-sweep" 2>/dev/null || true

finish
