#!/usr/bin/env bash
# Runs inside the guest of scripts/usb-rig.sh (see kernel_tests.sh): kvx, Keyport and Keywiper
# against emulated devices that the guest's kernel drives through usb-storage, sr, sd and sg.
# Each check prints "ok" or "FAIL" with what it saw; the script fails when any check failed.
#
#   guest_tests.sh BUILD WORK "NAME..." [GROUP...]
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
work=$2
read -r -a names <<<"$3"
shift 3
groups=("$@")
((${#groups[@]} > 0)) || groups=(discovery reset keyport session passwd cd faults keywiper hang)

kvx=$build/tools/kvx/kvx
config=$src/examples/KVX.INI
tmp=/tmp/kernel-tests
mkdir -p "$tmp"
declare -A password serial
# shellcheck source=tests/kernel/checks.sh
source "$src/tests/kernel/checks.sh"

# kx [ARGS...]: runs kvx; its stdout in $out, stderr in $err, exit status in $code. Standard
# input is the caller's.
kx() {
    out=$("$kvx" --config "$config" "$@" 2>"$tmp/err") && code=0 || code=$?
    err=$(<"$tmp/err")
}
json() { jq -r "$1" <<<"$out"; }
host_kvxsim() { bash "$KVX_RIG" host-kvxsim "$@"; }

# The USB device folder of the device with this serial.
usb_dir() {
    local d
    for d in /sys/bus/usb/devices/*; do
        [[ -f $d/serial && $(<"$d/serial") == "$1" ]] && echo "$d" && return 0
    done
    return 1
}
# The block node of a unit of the named device: LUN 0 (the CD unit) or 1 (the secure unit).
unit_node() {
    local dir b
    dir=$(readlink -f "$(usb_dir "${serial[$1]}")") || return 1
    for b in /sys/block/sr* /sys/block/sd*; do
        [[ -e $b ]] || continue
        local path
        path=$(readlink -f "$b/device")
        [[ $path == "$dir"/* && $path == *:$2 ]] && echo "/dev/${b##*/}" && return 0
    done
    return 1
}
# Waits until both units of the named device are there (20 s at most).
wait_units() {
    local i
    for ((i = 0; i < 200; i++)); do
        unit_node "$1" 0 >/dev/null && unit_node "$1" 1 >/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# Replugs the named device on the host and waits until the kernel has it again. Once, QEMU's
# usb-redir left the new connect of the device behind the guest's hub unattached until the next
# connect (137 s later): the replug is tried once more then, and the log says so.
replug() {
    local before attempt i
    before=$(cat "$(usb_dir "${serial[$1]}")/devnum" 2>/dev/null)
    for attempt in 1 2; do
        host_kvxsim replug "$work/$1" >/dev/null || {
            fail "$1: kvxsim replug"
            return 1
        }
        for ((i = 0; i < 200; i++)); do
            local dir
            dir=$(usb_dir "${serial[$1]}") &&
                [[ $(cat "$dir/devnum" 2>/dev/null) != "$before" ]] && break
            sleep 0.1
        done
        wait_units "$1" && return 0
        ((attempt == 1)) && echo "note: $1: not back 20 s after the replug; replugging once more"
    done
    fail "$1: its units came back after the replug"
}
# The CD unit letter of the named device (kvx lists devices in the order of their USB paths).
letter() {
    local i
    for i in "${!order[@]}"; do
        [[ ${order[i]} == "$1" ]] && printf "\\x$(printf %x $((67 + 2 * i)))" && return 0
    done
    return 1
}
# login NAME PASSWORD: kvx login on the named device.
login() { kx --json --device "$(letter "$1")" --password-stdin login <<<"$2"; }
lock() { kx --json --device "$(letter "$1")" lock; }
opens_with() {
    login "$1" "$2"
    [[ $code == 0 ]]
}
mounted_fs() { awk -v n="$1" '$1 == n { print $3 }' /proc/mounts; }

# ---- The devices in the guest's bus order, by serial.
for name in "${names[@]}"; do
    serial[$name]=$(sed -n 's/^serial: //p' <(host_kvxsim info "$work/$name"))
    password[$name]=Secret42
done
order=()
for d in $(ls -d /sys/bus/usb/devices/[0-9]*-[0-9]* 2>/dev/null | grep -v : | sort -V); do
    [[ -f $d/serial ]] || continue
    for name in "${names[@]}"; do
        [[ $(<"$d/serial") == "${serial[$name]}" ]] && order+=("$name")
    done
done
echo "devices on the guest's bus: ${order[*]}"

group_discovery() {
    kx --json devices
    check "kvx devices runs (exit $code: $err)" test "$code" = 0
    echo "$out" | jq -c '.devices[]'
    check "kvx devices lists ${#names[@]} devices" test "$(json '.devices | length')" = "${#names[@]}"
    local i name cd sec media
    for i in "${!order[@]}"; do
        name=${order[i]}
        cd=$(json ".devices[$i].cd")
        sec=$(json ".devices[$i].secure_units[0]")
        media=$(json ".devices[$i].media")
        check "$name: vendor and product from the kernel's INQUIRY" \
            test "$(json ".devices[$i].vendor") $(json ".devices[$i].product")" = "KVXSIM VIRTUAL CD"
        check "$name: CD unit $cd, secure unit $sec" test -n "$cd" -a -n "$sec" -a "$sec" != null
        check "$name: media $media" test "$media" = "${name%-aes}"
        check "$name: locked" test "$(json ".devices[$i].open")" = false
        check "$name: the kernel made $(unit_node "$name" 0) (sr) and $(unit_node "$name" 1) (sd)" \
            bash -c "[[ $(unit_node "$name" 0) == /dev/sr* && $(unit_node "$name" 1) == /dev/sd* ]]"
    done
}

group_keyport() {
    local name=${order[0]} stage=$tmp/keyport screen i
    mkdir -p "$stage"
    cp "$build/apps/keyport/keyport" "$stage/LCK.EXE"
    cp "$build/lib/libkvx.so" "$stage/KVX.DLL"
    cp "$config" "$stage/KVX.INI"
    tmux new-session -d -s keyport -x 100 -y 40 -c "$stage" "$stage/LCK.EXE; echo keyport-ended-\$?; sleep 600"
    wait_screen keyport "Enter your password to login." || fail "Keyport: the login dialog"
    tmux send-keys -t keyport -l "wrong99"
    tmux send-keys -t keyport Enter
    wait_screen keyport "Invalid password entered." && ok "Keyport: a wrong password refused" ||
        fail "Keyport: a wrong password refused"
    tmux send-keys -t keyport Enter
    tmux send-keys -t keyport -l "${password[$name]}"
    tmux send-keys -t keyport Enter
    wait_screen keyport "Login successful." && ok "Keyport: login" || fail "Keyport: login"
    tmux send-keys -t keyport Enter
    if [[ $name == hdd* ]]; then
        wait_screen keyport "secure partition: $(unit_node "$name" 1)1" &&
            ok "Keyport: names the secure partition's node" ||
            fail "Keyport: names the secure partition's node"
    fi
    wait_screen keyport "keyport-ended-0" && ok "Keyport: ends with 0" || fail "Keyport: ends with 0"
    tmux capture-pane -p -t keyport | grep -v '^$'
    tmux kill-session -t keyport
    kx --json --device "$(letter "$name")" status
    check "$name: open after Keyport's login" test "$(json .open)" = true
    lock "$name"
}

# wait_screen SESSION TEXT [SECONDS]: waits until the pane shows TEXT.
wait_screen() {
    local i
    for ((i = 0; i < ${3:-30} * 10; i++)); do
        tmux capture-pane -p -t "$1" -S -200 | grep -qF -- "$2" && return 0
        sleep 0.1
    done
    echo "-- $1 shows:"
    tmux capture-pane -p -t "$1" -S -200 | grep -v '^$'
    return 1
}

group_session() {
    local name node mnt=$tmp/mnt
    mkdir -p "$mnt"
    for name in "${order[@]}"; do
        login "$name" Wrong-123
        check "$name: a wrong password is refused (exit $code)" test "$code" = 3
        login "$name" "${password[$name]}"
        check "$name: login (exit $code: $err)" test "$code" = 0
        node=$(json '.partition_nodes[0]')
        check "$name: the kernel shows the secure partition $node after the re-read" \
            test -b "$node"
        check "$name: $node is on the device's secure unit" \
            bash -c "[[ $node == $(unit_node "$name" 1)* ]]"
        mount -t vfat "$node" "$mnt"
        check "$name: the kernel mounted $node: $(grep "^$node " /proc/mounts)" \
            test "$(mounted_fs "$node")" = vfat
        echo "written through the kernel on $name" >"$mnt/KERNEL.TXT"
        umount "$mnt"
        lock "$name"
        check "$name: kvx lock" test "$code" = 0
        replug "$name"
        login "$name" "${password[$name]}"
        check "$name: login after the replug" test "$code" = 0
        node=$(json '.partition_nodes[0]')
        mount -t vfat "$node" "$mnt" &&
            check "$name: the file reads back after lock, replug and login" \
                grep -qx "written through the kernel on $name" "$mnt/KERNEL.TXT"
        umount "$mnt"
        lock "$name"
        host_kvxsim export "$work/$name" --secure "$KVX_RIG_RUN/$name-secure.img"
        local start
        start=$(sfdisk -J "$KVX_RIG_RUN/$name-secure.img" | jq '.partitiontable.partitions[0].start')
        check "$name: the emulator's export holds the file" bash -c \
            "MTOOLS_SKIP_CHECK=1 mtype -i '$KVX_RIG_RUN/$name-secure.img@@$((start * 512))' ::KERNEL.TXT | grep -qx 'written through the kernel on $name'"
        rm -f "$KVX_RIG_RUN/$name-secure.img"
    done
}

group_passwd() {
    local name
    for name in "${order[@]}"; do
        kx --json --device "$(letter "$name")" --password-stdin passwd --hint "a new hint" \
            <<<"${password[$name]}"$'\nNeu12345\nNeu12345'
        check "$name: passwd (exit $code: $err)" test "$code" = 0
        replug "$name"
        login "$name" "${password[$name]}"
        check "$name: the old password is refused" test "$code" = 3
        password[$name]=Neu12345
        check "$name: the new password opens" opens_with "$name" Neu12345
        lock "$name"
    done
}

# reset_checked NAME: a reset, then the new file system through the kernel.
reset_checked() {
    local name=$1 node mnt=$tmp/mnt
    kx --json --device "$(letter "$name")" --password-stdin reset --yes --hint "fresh hint" \
        <<<$'Frisch123\nFrisch123'
    check "$name: reset (exit $code: $err)" test "$code" = 0
    [[ $code == 0 ]] && password[$name]=Frisch123
    login "$name" "${password[$name]}"
    check "$name: open after the reset" test "$code" = 0
    node=$(json '.partition_nodes[0]')
    check "$name: fsck.fat -n $node" fsck.fat -n "$node"
    mkdir -p "$mnt"
    mount -t vfat "$node" "$mnt"
    check "$name: the kernel mounts the new file system: $(grep "^$node " /proc/mounts)" \
        test "$(mounted_fs "$node")" = vfat
    check "$name: the new file system is empty" test -z "$(ls -A "$mnt")"
    umount "$mnt"
    lock "$name"
}

group_reset() {
    local name
    for name in "${order[@]}"; do
        reset_checked "$name"
    done
}

# The CD unit's content through the kernel's iso9660.
cd_file() {
    local name=$1 mnt=$tmp/cd node
    node=$(unit_node "$name" 0)
    mkdir -p "$mnt"
    mount -t iso9660 -o ro "$node" "$mnt" 2>/dev/null || return 1
    echo "$(grep "^$node " /proc/mounts)" >&2
    cat "$mnt"/*.TXT
    umount "$mnt"
}

group_cd() {
    local name cd_start
    for name in "${order[@]}"; do
        check "$name: the kernel's iso9660 mounts the old CD" test "$(cd_file "$name")" = "the old CD"
        kx --json --device "$(letter "$name")" cd-update "$work/new.iso" --backup "$tmp/$name-backup.iso"
        check "$name: cd-update (exit $code: $err)" test "$code" = 0
        check "$name: the backup holds the old CD" cmp -n "$(stat -c %s "$work/old.iso")" \
            "$work/old.iso" "$tmp/$name-backup.iso"
        check "$name: the kernel's iso9660 mounts the new CD" \
            test "$(cd_file "$name")" = "the new CD"
        cd_start=$(sed -n 's/^cd_start: //p' <(host_kvxsim info "$work/$name"))
        kx --json --device "$(letter "$name")" read "$cd_start" 64 "$tmp/read.bin"
        check "$name: kvx read of the CD area (exit $code: $err)" \
            cmp -n $((64 * 512)) "$tmp/read.bin" "$work/new.iso"
        if [[ $name == *-aes ]]; then
            head -c 1536 /dev/urandom >"$tmp/hidden.bin"
            kx --json --device "$(letter "$name")" hidden write 4 "$tmp/hidden.bin"
            check "$name: kvx hidden write (exit $code: $err)" test "$code" = 0
            kx --json --device "$(letter "$name")" hidden read 4 "$tmp/hidden.back" --count 3
            check "$name: kvx hidden reads back what it wrote (exit $code: $err)" \
                cmp "$tmp/hidden.bin" "$tmp/hidden.back"
        fi
    done
}

# The last words of a program the device left: it must say so, not claim success.
says_gone() {
    grep -qiE "went away|removed|not connected|no device|gone" <<<"$err"
}

group_faults() {
    # The last device: an unplugged device's letters go to the next one on Linux, so a cut on an
    # earlier device would send the program's remaining commands to another device.
    local name=${order[-1]} n old new
    # A password change cut at a few points: one of the two passwords opens, and a reported
    # success means the new one.
    for n in 2 6 12; do
        old=${password[$name]}
        new=Cut${n}pass
        host_kvxsim fault "$work/$name" unplug-after --count "$n" >/dev/null
        kx --json --device "$(letter "$name")" --password-stdin passwd --hint "cut $n" \
            <<<"$old"$'\n'"$new"$'\n'"$new"
        local result=$code message=$err
        host_kvxsim fault "$work/$name" clear >/dev/null
        replug "$name"
        if opens_with "$name" "$new"; then
            password[$name]=$new
            ok "$name: passwd cut after $n commands: the new password opens (exit $result)"
        elif opens_with "$name" "$old"; then
            check "$name: passwd cut after $n commands: the old password opens, no success claimed" \
                test "$result" != 0
            err=$message
            check "$name: passwd cut after $n commands: says the device went away: $message" says_gone
        else
            fail "$name: passwd cut after $n commands: locked out (exit $result: $message)"
        fi
        lock "$name"
    done
    # A reset cut short can be done again.
    for n in 8 40; do
        host_kvxsim fault "$work/$name" unplug-after --count "$n" >/dev/null
        kx --json --device "$(letter "$name")" --password-stdin reset --yes --hint "cut short" \
            <<<$'Frisch123\nFrisch123'
        local result=$code
        check "$name: reset cut after $n commands: no success claimed (exit $result: $err)" \
            test "$result" != 0
        says_gone || fail "$name: reset cut after $n commands: says the device went away: $err"
        host_kvxsim fault "$work/$name" clear >/dev/null
        replug "$name"
        reset_checked "$name"
    done
    # A CD update cut short: the CD is the old or the new one, or the backup holds the old.
    for n in 10 60; do
        host_kvxsim fault "$work/$name" unplug-after --count "$n" >/dev/null
        rm -f "$tmp/cut-backup.iso"
        kx --json --device "$(letter "$name")" cd-update "$work/old.iso" --backup "$tmp/cut-backup.iso"
        local result=$code message=$err
        host_kvxsim fault "$work/$name" clear >/dev/null
        replug "$name"
        local now
        now=$(cd_file "$name" 2>/dev/null)
        if [[ $result == 0 ]]; then
            check "$name: CD update cut after $n commands reported success: the image written is there" \
                test "$now" = "the old CD"
        elif [[ $now == "the old CD" || $now == "the new CD" ]]; then
            ok "$name: CD update cut after $n commands: the CD is whole ($now)"
        else
            check "$name: CD update cut after $n commands: the backup holds the former CD" \
                cmp -n "$(stat -c %s "$work/new.iso")" "$work/new.iso" "$tmp/cut-backup.iso"
        fi
        if [[ $result != 0 ]]; then
            err=$message
            check "$name: CD update cut after $n commands: says the device went away: $message" says_gone
        fi
        # The CD ends as the test began: the new one.
        kx --device "$(letter "$name")" cd-update "$work/new.iso"
        check "$name: the CD update is redone after the cut (exit $code: $err)" test "$code" = 0
    done
}

group_keywiper() {
    local name=${order[0]} stage=$tmp/keywiper warning
    mkdir -p "$stage"
    cp "$build/apps/keywiper/keywiper" "$stage/PRT.EXE"
    cp "$build/lib/libkvx.so" "$stage/KVX.DLL"
    cp "$config" "$stage/KVX.INI"
    tmux new-session -d -s keywiper -x 100 -y 40 -c "$stage" "$stage/PRT.EXE; echo keywiper-ended-\$?; sleep 600"
    wait_screen keywiper "STOP! RESETTING THE PASSWORD" || fail "Keywiper: its first dialog"
    tmux send-keys -t keywiper Escape r
    wait_screen keywiper "To reset your password" || fail "Keywiper: the reset dialog"
    tmux send-keys -t keywiper -l "Neu-Pass9"
    tmux send-keys -t keywiper Tab
    tmux send-keys -t keywiper -l "Neu-Pass9"
    tmux send-keys -t keywiper Tab
    tmux send-keys -t keywiper -l "wet weather"
    tmux send-keys -t keywiper Enter
    for warning in 1 2 3; do
        sleep 1
        tmux send-keys -t keywiper y
    done
    wait_screen keywiper "Password reset completed successfully." 120 &&
        ok "Keywiper: reset" || fail "Keywiper: reset"
    tmux send-keys -t keywiper Enter
    wait_screen keywiper "keywiper-ended-0" && ok "Keywiper: ends with 0" || fail "Keywiper: ends with 0"
    tmux kill-session -t keywiper
    password[$name]=Neu-Pass9
    login "$name" Neu-Pass9
    check "$name: Keywiper's new password opens" test "$code" = 0
    local node
    node=$(json '.partition_nodes[0]')
    check "$name: fsck.fat -n $node after Keywiper's reset" fsck.fat -n "$node"
    lock "$name"
}

group_hang() {
    local name=${order[0]} start
    # The next vendor command (opcode 20) stays unanswered.
    host_kvxsim fault "$work/$name" hang op:20 --count 1 >/dev/null
    start=$SECONDS
    kx --json --device "$(letter "$name")" capacity
    check "$name: a hung command is reported (exit $code after $((SECONDS - start)) s: $err)" \
        test "$code" != 0
    host_kvxsim fault "$work/$name" clear >/dev/null
    dmesg | grep -iE "reset high-speed|timeout|abort" | tail -5
    kx --json --device "$(letter "$name")" status
    check "$name: the device works after the kernel's reset (exit $code: $err)" test "$code" = 0
}

for group in "${groups[@]}"; do
    echo "== $group"
    "group_$group"
done
echo "== kernel messages of the devices"
dmesg | grep -E "usb-storage|scsi |sd |sr |FAT-fs|ISO 9660|USB disconnect" | tail -40
if ((failures > 0)); then
    echo "== $failures checks failed"
    exit 1
fi
echo "== all checks passed"
