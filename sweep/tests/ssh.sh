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
sweep --blocks "$dense" --first "$first" --last "$last" --slices 4 --program seedsift \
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

finish
