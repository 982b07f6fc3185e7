#!/usr/bin/env bash
# Runs as root inside the guest of scripts/usb-rig.sh (see cd_config_access.sh):
#   - with no --config, no KVX_CONFIG and no /etc/kvx/KVX.INI, `kvx --json devices` finds the
#     device from the configuration file on its own CD;
#   - a plain user without access to the device's nodes gets the one line naming the missing
#     access and the udev rule, and no command of kvx reaches the device (its command log);
#   - the udev rule matches the device's sg and block nodes in this kernel's sysfs (udevadm test);
#     the guest runs no udevd or logind to apply its uaccess tag, so the test gives the user the
#     same read-write access to those nodes itself; then the user logs in, changes the password
#     and locks the device, without sudo.
# Each check prints "ok" or "FAIL"; the script fails when any check failed.
#
#   guest_cd_config_access.sh BUILD WORK
set -uo pipefail
build=$1
work=$2
kvx=$build/tools/kvx/kvx
machine=$work/device
user_id=60000
tmp=/tmp/cd-config-access
mkdir -p "$tmp"
chmod 777 "$tmp"
# shellcheck source=tests/kernel/checks.sh
source "$(dirname "$0")/checks.sh"
host_kvxsim() { bash "$KVX_RIG" host-kvxsim "$@"; }
# as_user COMMAND...: runs a command as the plain user, with a clean environment.
as_user() {
    setpriv --reuid=$user_id --regid=$user_id --clear-groups env -i PATH="$PATH" HOME=/tmp \
        LANG=C.UTF-8 "$@"
}
# kx WHO ARGS...: kvx as root or the user; stdout in $out, stderr in $err, status in $code.
kx() {
    local who=$1
    shift
    local run=()
    [[ $who == user ]] && run=(as_user)
    out=$("${run[@]}" "$kvx" "$@" 2>"$tmp/err") && code=0 || code=$?
    err=$(<"$tmp/err")
}
# How many commands of kvx's own kinds (INQUIRY, READ(10), vendor, START STOP UNIT) the device
# logged; the kernel's own polling (TEST UNIT READY, GET EVENT STATUS ...) is left out.
program_commands() { host_kvxsim log "$machine" | awk '$4 ~ /^(12|28|20|21|1b)/' | grep -c .; }
vendor_commands() { host_kvxsim log "$machine" | awk '$4 ~ /^2[01]/' | grep -c .; }

serial=$(sed -n 's/^serial: //p' <(host_kvxsim info "$machine"))
usb_dir=
for d in /sys/bus/usb/devices/*; do
    [[ -f $d/serial && $(<"$d/serial") == "$serial" ]] && usb_dir=$(readlink -f "$d")
done
check "the device is on the guest's bus (serial $serial)" test -n "$usb_dir"
# The device's nodes: block nodes of its units and their sg nodes, as sysfs names them.
nodes=()
for b in /sys/block/sr* /sys/block/sd*; do
    [[ -e $b && $(readlink -f "$b/device") == "$usb_dir"/* ]] || continue
    nodes+=("/dev/${b##*/}")
    for g in "$b"/device/scsi_generic/sg*; do
        [[ -e $g ]] && nodes+=("/dev/${g##*/}")
    done
done
echo "the device's nodes: ${nodes[*]}"
check "two block nodes and two sg nodes" test "${#nodes[@]}" = 4

echo "== the configuration from the device's CD"
check "no KVX_CONFIG" test -z "${KVX_CONFIG:-}"
check "no /etc/kvx/KVX.INI" test ! -e /etc/kvx/KVX.INI
check "nothing beside kvx" bash -c "! ls '$build/tools/kvx/'*KVX.INI 2>/dev/null"
kx root --json devices
check "kvx --json devices without a configuration named (exit $code: $err)" test "$code" = 0
echo "$out"
check "it lists the device" test "$(jq '.devices | length' <<<"$out")" = 1
check "from its INQUIRY (the CD's configuration names it)" \
    test "$(jq -r '.devices[0].vendor' <<<"$out")" = KVXSIM

echo "== a plain user without access"
before=$(program_commands)
kx user --json --password-stdin login <<<"Secret42"
check "kvx login as the user fails (exit $code)" test "$code" != 0
echo "$err"
check "the message names the missing access" grep -q "read-write access" <<<"$err"
check "the message names the udev rule" grep -q "70-kvx.rules" <<<"$err"
check "it is one line" test "$(grep -c "read-write access" <<<"$err")" = 1
check "the JSON says privilege_missing" test "$(jq -r '.privilege_missing' <<<"$out")" = true
after=$(program_commands)
check "no command of kvx reached the device ($before such commands logged before, $after after)" \
    test "$before" -gt 0 -a "$after" = "$before"

echo "== the udev rule, and the access it grants"
mkdir -p /run/udev/rules.d
cp "$work/70-kvx.rules" /run/udev/rules.d/70-kvx.rules
for node in "${nodes[@]}"; do
    sys=$(udevadm info --query=path --name="$node" 2>/dev/null)
    [[ -n $sys ]] || sys=$( [[ $node == /dev/sg* ]] && echo "/class/scsi_generic/${node#/dev/}" ||
        echo "/class/block/${node#/dev/}")
    tags=$(udevadm test "$sys" 2>&1 | sed -n 's/^TAGS=//p; s/^CURRENT_TAGS=//p' | head -1)
    check "the rule tags $node for uaccess ($tags)" grep -q ":uaccess:" <<<"$tags"
done
# What uaccess does for the user at the seat: read-write on these nodes (no logind here).
for node in "${nodes[@]}"; do
    chown "$user_id" "$node" && chmod u+rw "$node"
done

echo "== the user logs in, changes the password and locks, without sudo"
before=$(vendor_commands)
kx user --json --password-stdin login <<<"Secret42"
check "kvx login as the user (exit $code: $err)" test "$code" = 0
check "the device is open" test "$(jq -r '.open' <<<"$out")" = true
after=$(vendor_commands)
check "vendor commands reached the device without CAP_SYS_RAWIO, so through the sg node ($before before the login, $after after)" \
    test "$after" -gt "$before"
kx user --json --password-stdin passwd --hint "a new hint" <<<$'Secret42\nNeu12345\nNeu12345'
check "kvx passwd as the user (exit $code: $err)" test "$code" = 0
kx user --json lock
check "kvx lock as the user (exit $code: $err)" test "$code" = 0
check "the device is locked" bash -c "bash '$KVX_RIG' host-kvxsim info '$machine' | grep -qx 'secure_open: no'"
kx user --json status
check "status as the user (exit $code)" test "$code" = 0
host_kvxsim replug "$machine" >/dev/null
sleep 3
for node in "${nodes[@]}"; do
    [[ -e $node ]] && chown "$user_id" "$node"
done
kx user --json --password-stdin login <<<"Neu12345"
check "the new password opens it (exit $code: $err)" test "$code" = 0

if ((failures > 0)); then
    echo "== $failures checks failed"
    exit 1
fi
echo "== all checks passed"
