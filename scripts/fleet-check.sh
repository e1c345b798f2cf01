#!/usr/bin/env bash
# The fleet rig: the Ansible collection (ansible/) upgrading five machines over real SSH.
#
# Five hosts on the loopback addresses 127.0.0.2 to 127.0.0.6, each an sshd of its own started
# here (key authentication only), each with its own home, state and runtime folders and its own
# simulated devices that keep their versions in state files:
#
#   pc-1, pc-2  a keyboard to upgrade
#   pc-3        a keyboard and a mouse to upgrade
#   pc-4        a keyboard already at the package's firmware
#   pc-5        a keyboard whose transfer fails (--simulate fault=transfer-error)
#
# The collection is built with ansible-galaxy and installed from its archive. The playbook
# rirud_uvariza.fleet.upgrade_fleet then runs three times: in check mode (nothing sent, no state
# file or history written, the four hosts with an upgrade report changed), for real in batches
# of two (three upgraded, one current, one failed with its device, step and reason), and again
# (nothing changed; the failing host fails again); check mode and the second run take the whole
# fleet in one batch. Everything lives in a temporary folder (beside sshd's own /run/sshd) that is
# removed at the end, and the sshds are stopped. The last line is
#   fleet: N hosts, U upgraded, C current, F failed
# and the exit status is 1 when anything differs from what is expected.
#
#   bash scripts/install-deps.sh --tests
#   bash scripts/fleet-check.sh [BUILD_DIR]     (default build/tests, built here when it has no program)
#
# Needs Debian's ansible-core and openssh-server (scripts/install-deps.sh --tests) and root, for
# sshd. Takes two to three minutes on two busy cores: each keyboard settles for 20 s after its
# restart, as on real hardware.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -le 1 ] || { echo "usage: fleet-check.sh [BUILD_DIR]" >&2; exit 2; }
build="$(realpath "${1:-$root/build/tests}")"
program="$build/app/rirud-uvariza"

fail() { echo "fleet-check: $*" >&2; exit 1; }

if [ ! -x "$program" ]; then
  echo "fleet-check: building the program in $build"
  cmake -S "$root" -B "$build" -DRIRUD_BUILD_BENCH=OFF > /dev/null
  cmake --build "$build" -j "$(nproc)" --target rirud-uvariza > /dev/null
fi
[ -x "$program" ] || fail "no program at $program"
[ "$(id -u)" -eq 0 ] || fail "sshd needs root; run as root (CI does)"
for tool in ansible-playbook ansible-galaxy ansible-doc ssh ssh-keygen /usr/sbin/sshd; do
  command -v "$tool" > /dev/null || fail "$tool is missing: bash scripts/install-deps.sh --tests"
done

work="$(mktemp -d /tmp/rirud-fleet-XXXXXX)"
sshd_pids=()
stop() {
  local pid socket
  # Ansible's SSH connections stay open for a while after a run (ControlPersist): closed first,
  # so that nothing of the rig outlives it or holds its output open.
  for socket in "$work"/cp/*; do
    if [ -S "$socket" ]; then ssh -o ControlPath="$socket" -O exit rig > /dev/null 2>&1 || true; fi
  done
  for pid in "${sshd_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${sshd_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap stop EXIT

hosts=(pc-1 pc-2 pc-3 pc-4 pc-5)
declare -A address=([pc-1]=127.0.0.2 [pc-2]=127.0.0.3 [pc-3]=127.0.0.4 [pc-4]=127.0.0.5 [pc-5]=127.0.0.6)
# The simulated devices of each host ("STATE" is replaced by the host's devices folder). A short
# restart keeps the rig quick; everything else is as --simulate gives it.
declare -A devices=(
  [pc-1]="keyboard,restart-ms=200,state=STATE/keyboard.state"
  [pc-2]="keyboard,restart-ms=200,state=STATE/keyboard.state"
  [pc-3]="keyboard,restart-ms=200,state=STATE/keyboard.state mouse,restart-ms=200,state=STATE/mouse.state"
  [pc-4]="keyboard,restart-ms=200,state=STATE/keyboard.state"
  [pc-5]="keyboard,restart-ms=200,fault=transfer-error,state=STATE/keyboard.state"
)

# --- keys, and one sshd per host ------------------------------------------------------------
mkdir -p "$work/ssh" "$work/controller" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/id"
cp "$work/ssh/id.pub" "$work/ssh/authorized_keys"

# A port free on all five addresses.
port="$(python3 - "${address[@]}" << 'EOF'
import random, socket, sys
for _ in range(200):
    port = random.randint(20000, 60000)
    sockets = []
    try:
        for address in sys.argv[1:]:
            s = socket.socket()
            sockets.append(s)
            s.bind((address, port))
        print(port)
        break
    except OSError:
        pass
    finally:
        for s in sockets:
            s.close()
EOF
)"
[ -n "$port" ] || fail "no free port on 127.0.0.2-6"

user="$(id -un)"
for h in "${hosts[@]}"; do
  dir="$work/hosts/$h"
  mkdir -p "$dir/home" "$dir/state" "$dir/runtime" "$dir/devices"
  chmod 700 "$dir/runtime"
  cat > "$dir/sshd_config" << EOF
ListenAddress ${address[$h]}:$port
HostKey $work/ssh/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PrintMotd no
LogLevel ERROR
SetEnv HOME=$dir/home XDG_STATE_HOME=$dir/state XDG_RUNTIME_DIR=$dir/runtime
EOF
  /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" &
  sshd_pids+=($!)
done

ssh_to() {
  ssh -F /dev/null -i "$work/ssh/id" -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=5 -p "$port" "$user@$1" "${@:2}"
}
deadline=$((SECONDS + 20))
for h in "${hosts[@]}"; do
  # $HOME is the remote host's, expanded by its shell.
  # shellcheck disable=SC2016
  until [ "$(ssh_to "${address[$h]}" 'echo $HOME' 2> /dev/null)" = "$work/hosts/$h/home" ]; do
    if [ $SECONDS -ge $deadline ]; then
      cat "$work/hosts/$h/sshd.log" >&2 || true
      fail "$h: no SSH login at ${address[$h]}:$port with its own home within 20 s"
    fi
    sleep 0.2
  done
done
echo "fleet-check: $SECONDS s: ${#hosts[@]} sshds on 127.0.0.2-6 port $port, each host with its own home, state and runtime"

# --- the collection, built and installed from its archive -----------------------------------
# Built from a copy: the build leaves nothing in the source tree.
cp -r "$root/ansible" "$work/source"
rm -rf "$work/source/tests"
(cd "$work/source" && ansible-galaxy collection build --output-path "$work/build" > "$work/build.log" 2>&1) ||
  { cat "$work/build.log" >&2; fail "ansible-galaxy collection build failed"; }
ansible-galaxy collection install -p "$work/collections" "$work"/build/rirud_uvariza-fleet-*.tar.gz \
  > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "the built collection does not install"; }

export HOME="$work/controller" ANSIBLE_COLLECTIONS_PATH="$work/collections" ANSIBLE_CONFIG="$work/ansible.cfg"
export ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 PYTHONDONTWRITEBYTECODE=1
for module in devices upgrade; do
  ansible-doc "rirud_uvariza.fleet.$module" > "$work/doc.txt" 2>&1 || { cat "$work/doc.txt" >&2; fail "ansible-doc $module"; }
  for part in OPTIONS EXAMPLES 'RETURN VALUES' simulate; do
    grep -q "$part" "$work/doc.txt" || fail "ansible-doc rirud_uvariza.fleet.$module shows no $part"
  done
done

echo "fleet-check: $SECONDS s: the collection built, installed and documented"
cat > "$work/ansible.cfg" << EOF
[defaults]
inventory = $work/inventory.yml
host_key_checking = False
forks = 5
interpreter_python = /usr/bin/python3
local_tmp = $work/controller/.ansible/tmp
retry_files_enabled = False
[ssh_connection]
ssh_args = -F /dev/null -o ControlMaster=auto -o ControlPersist=30s -o IdentitiesOnly=yes -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no -o ConnectTimeout=10
pipelining = True
control_path_dir = $work/cp
EOF
{
  echo "all:"
  echo "  vars:"
  echo "    ansible_port: $port"
  echo "    ansible_user: $user"
  echo "    ansible_ssh_private_key_file: $work/ssh/id"
  echo "    fleet_program: $program"
  echo "    fleet_restart_timeout: 60"
  echo "  children:"
  echo "    desktops:"
  echo "      hosts:"
  for h in "${hosts[@]}"; do
    echo "        $h:"
    echo "          ansible_host: ${address[$h]}"
    echo "          fleet_simulate:"
    for d in ${devices[$h]}; do echo "            - \"${d//STATE/$work/hosts/$h/devices}\""; done
  done
} > "$work/inventory.yml"

# pc-4's keyboard has been upgraded before.
echo 6.0.0 > "$work/hosts/pc-4/devices/keyboard.state"

# --- what is checked ------------------------------------------------------------------------
problems=0
expect() {  # expect DESCRIPTION COMMAND...: one line per failed expectation
  if ! "${@:2}"; then
    echo "fleet-check: expected $1" >&2
    problems=$((problems + 1))
  fi
}
recap() {  # recap LOG HOST: "changed=N failed=N" from the play recap
  sed -n "s/^$2 *: .*changed=\([0-9]*\) .*failed=\([0-9]*\) .*/changed=\1 failed=\2/p" "$1"
}
state_of() { cat "$work/hosts/$1/devices/$2.state" 2> /dev/null || echo none; }
history_of() { cat "$work/hosts/$1/state/rirud-uvariza/history-simulated.jsonl" 2> /dev/null || true; }
run_playbook() {  # run_playbook LOG BATCH_SIZE [ARGS...]: the playbook's exit status
  local status=0
  timeout 150 ansible-playbook rirud_uvariza.fleet.upgrade_fleet -e "fleet_batch_size=$2" \
    -e "fleet_report=$work/report.txt" "${@:3}" > "$1" 2>&1 || status=$?
  echo "$status"
}
timed_out() {  # timed_out STATUS LOG
  [ "$1" -ne 124 ] && return
  cat "$2" >&2
  fail "ansible-playbook ran out of its 150 s"
}
show_on_problems() {
  [ "$problems" -eq 0 ] && return
  echo "--- $1" >&2
  cat "$1" >&2
}

# Check mode and the second run send nothing that takes time: the whole fleet in one batch.

# 1. Check mode: nothing sent, the hosts with an upgrade on offer report changed.
started=$SECONDS
status="$(run_playbook "$work/check.log" 5 --check)"
timed_out "$status" "$work/check.log"
echo "fleet-check: check mode: status $status, $((SECONDS - started)) s"
expect "check mode to succeed (status $status)" test "$status" -eq 0
for h in pc-1 pc-2 pc-3 pc-5; do
  expect "$h to report changed=1 failed=0 in check mode" test "$(recap "$work/check.log" "$h")" = "changed=1 failed=0"
done
expect "pc-4 to report changed=0 failed=0 in check mode" test "$(recap "$work/check.log" pc-4)" = "changed=0 failed=0"
for h in pc-1 pc-2 pc-3 pc-5; do
  expect "no state file on $h after check mode" test "$(state_of "$h" keyboard)$(state_of "$h" mouse)" = nonenone
  expect "no history on $h after check mode" test -z "$(history_of "$h")"
done
expect "pc-4's state file unchanged by check mode" test "$(state_of pc-4 keyboard)" = 6.0.0
expect "the check-mode report to say so" grep -q "check mode: nothing was sent" "$work/report.txt"
expect "the check-mode report to list pc-3's mouse as would-upgrade" \
  grep -Eq "^pc-3 +/dev/hidraw[0-9]+ mouse 0078 +5.2.1 +- +would-upgrade" "$work/report.txt"
show_on_problems "$work/check.log"

# 2. The upgrade, in batches of two: pc-5 fails, and it is alone in the last batch.
started=$SECONDS
status="$(run_playbook "$work/upgrade.log" 2)"
timed_out "$status" "$work/upgrade.log"
echo "fleet-check: upgrade in batches of two: status $status, $((SECONDS - started)) s"
expect "the upgrade run to end with status 2 for pc-5's failure (status $status)" test "$status" -eq 2
expect "three batches" test "$(grep -c '^TASK \[rirud_uvariza.fleet.fleet_upgrade : Upgrade\]' "$work/upgrade.log")" -eq 3
for h in pc-1 pc-2 pc-3; do
  expect "$h to report changed=1 failed=0" test "$(recap "$work/upgrade.log" "$h")" = "changed=1 failed=0"
  expect "$h's keyboard at 6.0.0 in its state file" test "$(state_of "$h" keyboard)" = 6.0.0
  expect "$h's own history to hold its upgrade" grep -q '"result":"upgraded"' <<< "$(history_of "$h")"
done
expect "pc-3's mouse at 6.0.0 in its state file" test "$(state_of pc-3 mouse)" = 6.0.0
expect "two upgrades in pc-3's history" test "$(history_of pc-3 | grep -c '"result":"upgraded"')" -eq 2
expect "pc-4 to report changed=0 failed=0" test "$(recap "$work/upgrade.log" pc-4)" = "changed=0 failed=0"
expect "pc-4 untouched" test "$(state_of pc-4 keyboard)-$(history_of pc-4)" = 6.0.0-
expect "pc-5 to fail" test "$(recap "$work/upgrade.log" pc-5 | cut -d' ' -f2)" = failed=1
expect "pc-5's keyboard not reprogrammed" test "$(state_of pc-5 keyboard)" = none
expect "pc-5's failure to name the device, the step and the reason" \
  grep -Eq '"msg": "/dev/hidraw[0-9]+ \(usb-sim-1.1:1.2 [^)]*\) \(keyboard 0076\): failed at write block 100 of 256: Input/output error"' \
  "$work/upgrade.log"
cp "$work/report.txt" "$work/upgrade-report.txt"
show_on_problems "$work/upgrade.log"

# 3. The same playbook again: nothing left to do but on pc-5, which fails again.
started=$SECONDS
status="$(run_playbook "$work/again.log" 5)"
timed_out "$status" "$work/again.log"
echo "fleet-check: the same again: status $status, $((SECONDS - started)) s"
expect "the second run to end with status 2 (status $status)" test "$status" -eq 2
for h in pc-1 pc-2 pc-3 pc-4; do
  expect "$h to report changed=0 failed=0 the second time" test "$(recap "$work/again.log" "$h")" = "changed=0 failed=0"
done
expect "pc-5 to fail the second time" test "$(recap "$work/again.log" pc-5 | cut -d' ' -f2)" = failed=1
expect "no further upgrade in pc-3's history" test "$(history_of pc-3 | grep -c '"result":"upgraded"')" -eq 2
show_on_problems "$work/again.log"

# The report of the upgrade run, and the counts from it.
echo
cat "$work/upgrade-report.txt"
echo
upgraded="$(awk '$1 ~ /^pc-/ && $NF == "upgraded" { print $1 }' "$work/upgrade-report.txt" | sort -u)"
failed="$(awk '$1 ~ /^pc-/ && ($NF == "failed" || $NF == "unverified") { print $1 }' "$work/upgrade-report.txt" | sort -u)"
current="$(awk '$1 ~ /^pc-/ && $NF == "current" { print $1 }' "$work/upgrade-report.txt" | sort -u)"
count() { if [ -z "$1" ]; then echo 0; else wc -l <<< "$1"; fi; }
n_upgraded="$(count "$upgraded")" n_failed="$(count "$failed")" n_current="$(count "$current")"
expect "the report to count 3 upgraded, 1 current, 1 failed" \
  test "$n_upgraded $n_current $n_failed" = "3 1 1"
expect "the report to give pc-5's reason" grep -Eq "^pc-5 +! .*write block 100 of 256" "$work/upgrade-report.txt"

echo "fleet: ${#hosts[@]} hosts, $n_upgraded upgraded, $n_current current, $n_failed failed"
[ "$problems" -eq 0 ] || exit 1
