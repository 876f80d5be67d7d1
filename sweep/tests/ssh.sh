#!/usr/bin/env bash
# Slices run on another machine over ssh: an sshd of the test's own on
# 127.0.0.1 serves as the node, beside a host that does not answer and this
# machine. The slice
# programs go to the node, their results come back, the node is left clean,
# and the dead host's share runs on the live one.
# shellcheck source=sweep/tests/lib.sh
source "$(dirname -- "$0")/lib.sh"

command -v parallel >/dev/null || skip "no GNU parallel"
start_sshd

dense=$data/dense-blocks.txt
first=1000000000 last=1001999999
reference dense "$dense" "$first" "$last"
printf '# the test node, a dead host and this machine\n1/node\n\n1/deadnode\n1/:\n' >"$space/hosts"
# The node's directories for slices, as they are before the sweep.
remote_dirs() {
  ssh -F "$tmp/ssh/config" node 'ls -A ~/.parallel/tmp 2>/dev/null || true'
}
remote_dirs >"$tmp/remote-before"
sweep --blocks "$dense" --first "$first" --last "$last" --slices 4 \
  --hosts "$space/hosts" --ssh "ssh -F $tmp/ssh/config" --work "$space/work"
expect_status 0 "the sweep on the node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep on the node"
check "the dead host is named" grep -q "^seedsift-sweep: host '1/deadnode' does not answer" "$tmp/err"
# Two job slots, one here and one on the node, start the first two slices
# together.
hosts=$(awk -F '\t' '$1 != "Seq" { print $2 }' "$space/work/joblog" | sort -u | tr '\n' ' ')
check "the slices ran on the node and here, nowhere else" test "$hosts" = ": node "
check "every slice ran" test "$(logged_slices "$space/work")" = "1 2 3 4 "
remote_dirs | check "the node is left as it was" cmp -s - "$tmp/remote-before"
check "no ssh connection is left" test -z "$(find /tmp -maxdepth 1 -name 'seedsift-sweep-ssh.*' -newer "$tmp/remote-before")"

# The node lost while a slice runs there: its sshd and everything under it
# die. The slice is run again here, and the sweep completes.
work="$space/work"
rm -f -- "$work"/out/slice-*.txt
for k in 1 2 3 4; do
  mv -- "$work/build/slices/seedsift-slice-$k" "$tmp/slice-$k"
  # On the node the program announces itself and waits; here it searches.
  # shellcheck disable=SC2016 # expanded by the program
  printf '#!/bin/sh\n[ "$PWD" = %s ] || { echo "$PWD" >>"%s"; while :; do sleep 1; done; }\nexec "%s"\n' \
    "'$work'" "$tmp/on-node" "$tmp/slice-$k" >"$work/build/slices/seedsift-slice-$k"
  chmod +x -- "$work/build/slices/seedsift-slice-$k"
done
printf '1/node\n1/:\n' >"$space/hosts"
lines=$(wc -l <"$work/joblog")
set -m
"$sweep" --blocks "$dense" --first "$first" --last "$last" --hosts "$space/hosts" \
  --ssh "ssh -F $tmp/ssh/config" --work "$work" >"$tmp/out" 2>"$tmp/err" </dev/null &
sweep_pid=$!
set +m
wait_tries=3000 wait_for test -s "$tmp/on-node" || fail_check "no slice started on the node"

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
mapfile -t node_processes < <(descendants "$sshd_pid")
status=0
{
  kill -KILL "$sshd_pid" "${node_processes[@]}" || true
  wait "$sweep_pid" || status=$?
} 2>/dev/null # no word from the shell on the killed sshd
expect_status 0 "the sweep that lost its node"
same_file "$tmp/out" "$tmp/reference-dense.txt" "the sweep that lost its node"
check "every slice's last attempt ran here" \
  test "$(awk -F '\t' -v skip="$lines" 'NR > skip { print $2 }' "$work/joblog" | sort -u)" = :
# What the lost node kept of its slice is removed as a reboot would.
while read -r dir; do
  case $dir in "$HOME"/.parallel/tmp/?*) rm -rf -- "$dir" ;; esac
done <"$tmp/on-node"

finish
