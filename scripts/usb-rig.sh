#!/usr/bin/env bash
# Runs a command on a real Linux kernel with emulated devices on its USB bus: a QEMU guest (TCG,
# Debian's stock kernel, a busybox initramfs) gets one usb-redir device per --machine, played by
# `kvxsim usb` on this machine, and runs the command in a chroot of this machine's root (read-only
# over 9p) with the guest's /dev, /sys, /proc and a writable tmpfs on /tmp, /var/tmp, /run.
#
#   bash scripts/usb-rig.sh [--machine DIR]... [--user NAME] [--timeout SECONDS] -- COMMAND ARGS...
#
# Prints the command's output and exits with its status; 124 when the run timed out, 125 when the
# rig itself failed (no QEMU or kernel, a guest that did not boot, a device that never showed).
# The guest's kernel log is kept in build/usb-rig/kernel-<time>.log, named on stderr, with QEMU's
# and the USB servers' messages after it.
#
# Inside the guest the command finds:
#   KVX_RIG_RUN   a folder shared read-write with this machine (same path on both sides)
#   KVX_RIG       this script; `bash "$KVX_RIG" host-kvxsim ARGS...` runs this machine's kvxsim
#                 with ARGS (replug, unplug, fault, export, info, log on a machine folder: the
#                 server that plays the device runs here, so the device's state is changed here)
#   KVX_RIG_DEVICES  how many devices were attached
# Environment on this side: KVXSIM (the kvxsim program), KVX_RIG_KERNEL (a vmlinuz; its modules
# under /lib/modules/<version>, or KVX_RIG_MODULES), KVX_RIG_MEMORY (MiB, 768).
set -euo pipefail

readonly rig_script=$(readlink -f "${BASH_SOURCE[0]}")
readonly repo=$(cd "$(dirname "$rig_script")/.." && pwd)
readonly status_timeout=124 status_rig=125

die() {
    echo "usb-rig: $*" >&2
    exit "$status_rig"
}

# ---- The guest side of the control channel: a request file, answered by the loop on the host.
host_kvxsim() {
    local run=${KVX_RIG_RUN:?host-kvxsim runs inside the rig only}
    local id=$$.$RANDOM.$SECONDS ctl=$run/ctl waited=0
    printf '%s\0' "$@" >"$ctl/req-$id.tmp"
    mv "$ctl/req-$id.tmp" "$ctl/req-$id"
    while [[ ! -e $ctl/resp-$id.status ]]; do
        sleep 0.05
        waited=$((waited + 1))
        ((waited < 6000)) || { echo "usb-rig: no answer from the host for: kvxsim $*" >&2; return 1; }
    done
    cat "$ctl/resp-$id.out"
    cat "$ctl/resp-$id.err" >&2
    local rc
    rc=$(<"$ctl/resp-$id.status")
    rm -f "$ctl/resp-$id".*
    return "$rc"
}

if [[ ${1:-} == host-kvxsim ]]; then
    shift
    host_kvxsim "$@"
    exit
fi

usage() {
    echo "usage: bash scripts/usb-rig.sh [--machine DIR]... [--user NAME] [--timeout SECONDS] -- COMMAND ARGS..." >&2
    exit 2
}

machines=()
user=
timeout_s=300
while (($# > 0)); do
    case $1 in
    --machine)
        (($# >= 2)) || usage
        [[ -d $2 ]] || die "no machine folder $2"
        machines+=("$(readlink -f "$2")")
        shift 2
        ;;
    --user)
        (($# >= 2)) || usage
        [[ $2 =~ ^[a-z_][a-z0-9_-]*$ ]] || die "not a user name: $2"
        user=$2
        shift 2
        ;;
    --timeout)
        (($# >= 2)) || usage
        [[ $2 =~ ^[1-9][0-9]*$ ]] || die "not a number of seconds: $2"
        timeout_s=$2
        shift 2
        ;;
    --)
        shift
        break
        ;;
    *) usage ;;
    esac
done
(($# > 0)) || usage

# ---- What the guest needs from this machine.
qemu=$(command -v qemu-system-x86_64 || true)
[[ -n $qemu ]] || die "qemu-system-x86_64 is not installed (run: sudo bash scripts/setup-debian.sh)"
busybox=$(command -v busybox || true)
[[ -n $busybox ]] && ! ldd "$busybox" >/dev/null 2>&1 ||
    die "a static busybox is needed for the guest (run: sudo bash scripts/setup-debian.sh)"
command -v cpio >/dev/null || die "cpio is not installed (run: sudo bash scripts/setup-debian.sh)"
bios=/usr/share/qemu/qboot.rom
[[ -r $bios ]] || die "$bios is missing (package qemu-system-data)"

if [[ -n ${KVX_RIG_KERNEL:-} ]]; then
    kernel=$KVX_RIG_KERNEL
    kver=$(basename "$kernel")
    kver=${kver#vmlinuz-}
else
    kernel=
    for k in $(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
        v=${k#/boot/vmlinuz-}
        if [[ -r $k && -f /lib/modules/$v/modules.dep ]]; then
            kernel=$k
            kver=$v
            break
        fi
    done
    [[ -n $kernel ]] || die "no readable kernel with its modules in /boot and /lib/modules (run: sudo bash scripts/setup-debian.sh)"
fi
[[ -r $kernel ]] || die "cannot read the kernel $kernel"
moddir=${KVX_RIG_MODULES:-/lib/modules/$kver}
[[ -f $moddir/modules.dep ]] || die "no modules.dep in $moddir for kernel $kver"

kvxsim=${KVXSIM:-$repo/build/native/tools/kvxsim/kvxsim}
if ((${#machines[@]} > 0)); then
    [[ -x $kvxsim ]] || die "no kvxsim at $kvxsim (build it: cmake --build --preset native --target kvxsim, or set KVXSIM)"
fi

readonly cache=$repo/build/usb-rig
mkdir -p "$cache"

# ---- The initramfs, built once per kernel and per content of this script.
# Loaded in this order, each after the modules it needs.
wanted_modules=(crct10dif_generic usb-storage xhci-pci sr_mod sd_mod sg virtio_pci 9pnet_virtio 9p
    vfat isofs nls_cp437 nls_ascii nls_utf8 nls_iso8859-1)

guest_init() {
    cat <<'EOF'
#!/bin/sh
# The guest's first process: drivers, the host's root, the devices, then the command.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "usb-rig: $*" >/dev/console; }
halt() {
    sync
    poweroff -f
}
while read -r m args; do
    insmod "/lib/modules/$m" $args || say "could not load $m"
done </modules.list
say "stage modules"

mkdir -p /share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 run /share || { say "no run folder"; halt; }
cat /dev/kmsg >/share/kmsg &
. /share/guest.env
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /host || { say "no host root"; halt; }
say "stage hostroot"

# The chroot: the guest's own /dev, /sys, /proc; tmpfs where programs write; the run folder
# read-write at its own path.
mkdir -p /dev/pts /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s /proc/self/fd/0 /dev/stdin
ln -s /proc/self/fd/1 /dev/stdout
ln -s /proc/self/fd/2 /dev/stderr
mount -o bind /dev /host/dev
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts /host/dev/pts
mount -o bind /host/dev/pts/ptmx /host/dev/ptmx
mount -o bind /sys /host/sys
mount -o bind /proc /host/proc
for d in /tmp /var/tmp /run /dev/shm; do
    mount -t tmpfs -o mode=1777 tmpfs "/host$d"
done
mkdir -p "/host$RIG_RUN"
mount -o bind /share "/host$RIG_RUN"
if [ -n "$RIG_USER_LINE" ]; then
    mkdir -p /host/run/usb-rig
    cp /host/etc/passwd /host/etc/group /host/run/usb-rig/
    echo "$RIG_USER_LINE" >>/host/run/usb-rig/passwd
    echo "$RIG_GROUP_LINE" >>/host/run/usb-rig/group
    mount -o bind /host/run/usb-rig/passwd /host/etc/passwd
    mount -o bind /host/run/usb-rig/group /host/etc/group
fi

# Every device's two units (CD and secure) must be bound to sr or sd before the command starts.
units=$((RIG_DEVICES * 2))
waited=0
while :; do
    have=0
    for u in /sys/bus/scsi/devices/*:*:*:*; do
        [ -e "$u/block" ] && have=$((have + 1))
    done
    [ "$have" -ge "$units" ] && break
    if [ "$waited" -ge "$((RIG_DEVICE_WAIT * 10))" ]; then
        say "devices missing: $have of $units units after $RIG_DEVICE_WAIT s"
        echo "$have" >/share/units
        halt
    fi
    sleep 0.1
    waited=$((waited + 1))
done
say "stage devices"

chroot /host /bin/bash "$RIG_RUN/run.sh"
echo $? >/share/status.tmp
mv /share/status.tmp /share/status
say "stage done"
halt
EOF
}

# The busybox version is its first line of help; read whole, since a reader that stops early would
# kill busybox with SIGPIPE mid-write, which pipefail makes a silent failure of this script.
busybox_help=$("$busybox" --help 2>&1 || true)
script_key=$( (cat "$rig_script"; echo "$kver"; echo "${busybox_help%%$'\n'*}") | sha256sum | cut -c1-16)
initrd=$cache/initramfs-$kver-$script_key.cpio.gz
# Rigs started side by side build it once: the first builds, the others wait for it.
exec {initrd_lock}>"$cache/initramfs.lock"
flock "$initrd_lock"
if [[ ! -f $initrd ]]; then
    echo "usb-rig: building the guest's initramfs for kernel $kver" >&2
    stage=$(mktemp -d "$cache/initramfs.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    mkdir -p "$stage"/{bin,dev,proc,sys,host,lib/modules}
    cp "$busybox" "$stage/bin/busybox"
    for a in $("$busybox" --list); do
        [[ $a == busybox ]] || ln -s busybox "$stage/bin/$a"
    done
    declare -A deps=() loaded=()
    while IFS=: read -r m d; do
        deps[$m]=$d
    done <"$moddir/modules.dep"
    order=()
    load() {
        local path=$1 i
        [[ -z ${loaded[$path]:-} ]] || return 0
        loaded[$path]=1
        # modules.dep lists a module's needs so that the last is loaded first.
        local needs=(${deps[$path]})
        for ((i = ${#needs[@]} - 1; i >= 0; i--)); do
            load "${needs[i]}"
        done
        order+=("$path")
    }
    for w in "${wanted_modules[@]}"; do
        pattern="/${w//[-_]/[-_]}.ko"
        found=
        for path in "${!deps[@]}"; do
            # shellcheck disable=SC2053
            [[ /$path == *$pattern ]] && found=$path && break
        done
        [[ -n $found ]] || die "kernel $kver has no module $w"
        load "$found"
    done
    for path in "${order[@]}"; do
        mkdir -p "$stage/lib/modules/$(dirname "$path")"
        cp "$moddir/$path" "$stage/lib/modules/$path"
        params=
        [[ $path == */usb-storage.ko ]] && params="delay_use=0"
        echo "$path $params" >>"$stage/modules.list"
    done
    guest_init >"$stage/init"
    chmod +x "$stage/init"
    (cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.tmp"
    mv "$initrd.tmp" "$initrd"
    rm -rf "$stage"
    trap - EXIT
    # Older initramfs files of this kernel are of an older script.
    for old in "$cache"/initramfs-"$kver"-*.cpio.gz; do
        [[ $old == "$initrd" ]] || rm -f "$old"
    done
fi
exec {initrd_lock}>&-

# ---- One run: its folder (shared read-write), the device servers, the control loop, QEMU.
run=$(mktemp -d "$cache/run.XXXXXX")
sockdir=$(mktemp -d /tmp/usb-rig.XXXXXX)
mkdir -m 1777 "$run/ctl"
chmod 755 "$run"
server_pids=()
loop_pid=
qemu_pid=
tail_pids=()
kernel_log=$cache/kernel-$(date +%Y%m%d-%H%M%S)-$$.log

# The kernel's records (/dev/kmsg lines: "level,seq,usec,flags;text") as dmesg prints them.
write_kernel_log() {
    if [[ -s $run/kmsg ]]; then
        awk '/^[^ ]/ { semi = index($0, ";"); split(substr($0, 1, semi - 1), h, ",");
                       printf "[%12.6f] %s\n", h[3] / 1e6, substr($0, semi + 1) }' \
            "$run/kmsg" >"$kernel_log"
    else
        cp "$run/console.log" "$kernel_log" 2>/dev/null || : >"$kernel_log"
    fi
    # QEMU's and the USB servers' own words (a device that did not come back, a re-connect).
    local f
    for f in "$run"/qemu.log "$run"/server*.log; do
        if [[ -s $f ]]; then
            printf '\n==== %s\n%s\n' "${f##*/}" "$(<"$f")" >>"$kernel_log"
        fi
    done
    echo "usb-rig: kernel log: $kernel_log" >&2
    # Keep the last 20 logs.
    ls -1t "$cache"/kernel-*.log 2>/dev/null | tail -n +21 | xargs -r rm -f
}

cleanup() {
    local pid
    [[ -z $qemu_pid ]] || kill "$qemu_pid" 2>/dev/null || true
    [[ -z $loop_pid ]] || kill "$loop_pid" 2>/dev/null || true
    for pid in "${server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${server_pids[@]}" $qemu_pid $loop_pid; do
        wait "$pid" 2>/dev/null || true
    done
    for pid in "${tail_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$run" "$sockdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# What the command runs in: its folder, its environment, its user.
user_line=
group_line=
run_as=()
if [[ -n $user ]]; then
    if entry=$(getent passwd "$user"); then
        IFS=: read -r _ _ uid gid _ <<<"$entry"
    else
        uid=60000
        gid=60000
        user_line="$user:x:$uid:$gid::/tmp:/bin/sh"
        group_line="$user:x:$gid:"
    fi
    run_as=(setpriv "--reuid=$uid" "--regid=$gid" --init-groups --reset-env --)
fi
{
    echo "RIG_RUN=$(printf %q "$run")"
    echo "RIG_DEVICES=${#machines[@]}"
    echo "RIG_DEVICE_WAIT=30"
    echo "RIG_USER_LINE=$(printf %q "$user_line")"
    echo "RIG_GROUP_LINE=$(printf %q "$group_line")"
} >"$run/guest.env"
{
    printf 'exec </dev/null >%q 2>%q\n' "$run/out" "$run/err"
    printf 'cd %q 2>/dev/null || cd /\n' "$PWD"
    echo 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8'
    echo "export HOME=/tmp TERM=${TERM:-dumb}"
    printf 'export KVX_RIG_RUN=%q KVX_RIG=%q KVX_RIG_DEVICES=%q\n' "$run" "$rig_script" "${#machines[@]}"
    [[ -z $user_line ]] || echo 'export USER=$(id -un)'
    if ((${#run_as[@]} > 0)); then
        # setpriv --reset-env drops the environment: pass it again through env.
        printf 'exec %s env PATH="$PATH" LANG="$LANG" HOME=/tmp TERM="$TERM" KVX_RIG_RUN="$KVX_RIG_RUN" KVX_RIG="$KVX_RIG" KVX_RIG_DEVICES="$KVX_RIG_DEVICES"' "${run_as[*]}"
        printf ' %q' "$@"
        echo
    else
        printf 'exec'
        printf ' %q' "$@"
        echo
    fi
} >"$run/run.sh"
: >"$run/out"
: >"$run/err"
: >"$run/kmsg"
chmod 666 "$run/out" "$run/err"

# The device servers, each listening before QEMU connects.
qemu_usb=()
if ((${#machines[@]} > 0)); then
    qemu_usb+=(-device qemu-xhci,id=xhci)
fi
for i in "${!machines[@]}"; do
    sock=$sockdir/dev$i.sock
    "$kvxsim" usb "${machines[i]}" --socket "$sock" >"$run/server$i.log" 2>&1 &
    server_pids+=($!)
    for ((t = 0; t < 100; t++)); do
        [[ -S $sock ]] && break
        kill -0 "${server_pids[i]}" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -S $sock ]]; then
        cat "$run/server$i.log" >&2
        die "kvxsim usb ${machines[i]} did not open its socket"
    fi
    qemu_usb+=(-chardev "socket,id=ur$i,path=$sock" -device "usb-redir,chardev=ur$i,bus=xhci.0")
done

# The control loop: runs kvxsim here for the guest's requests.
control_loop() {
    local req id args rc
    shopt -s nullglob
    while :; do
        for req in "$run"/ctl/req-*; do
            [[ $req == *.tmp ]] && continue
            id=${req##*/req-}
            mapfile -d '' args <"$req"
            rm -f "$req"
            rc=0
            "$kvxsim" "${args[@]}" >"$run/ctl/resp-$id.out" 2>"$run/ctl/resp-$id.err" || rc=$?
            chmod 666 "$run/ctl/resp-$id.out" "$run/ctl/resp-$id.err"
            echo "$rc" >"$run/ctl/resp-$id.st"
            chmod 666 "$run/ctl/resp-$id.st"
            mv "$run/ctl/resp-$id.st" "$run/ctl/resp-$id.status"
        done
        sleep 0.05
    done
}
control_loop &
loop_pid=$!

# no_timer_check: on a loaded machine TCG can be too slow for the kernel's timer check through
# the IO-APIC, which then panics at boot ("IO-APIC + timer doesn't work").
"$qemu" -accel tcg -m "${KVX_RIG_MEMORY:-768}" -smp 1 -nodefaults -display none -no-reboot \
    -bios "$bios" -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 panic=-1 quiet usbcore.autosuspend=-1 no_timer_check" \
    -serial "file:$run/console.log" -monitor none -nic none \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$run,mount_tag=run,security_model=none" \
    "${qemu_usb[@]}" </dev/null >"$run/qemu.log" 2>&1 &
qemu_pid=$!

# The command's output as it comes.
tail -n +1 -f --pid="$qemu_pid" "$run/out" &
tail_pids+=($!)
tail -n +1 -f --pid="$qemu_pid" "$run/err" >&2 &
tail_pids+=($!)

timed_out=
deadline=$((SECONDS + timeout_s))
while kill -0 "$qemu_pid" 2>/dev/null; do
    if ((SECONDS >= deadline)); then
        timed_out=1
        kill "$qemu_pid" 2>/dev/null || true
        break
    fi
    sleep 0.2
done
qemu_rc=0
wait "$qemu_pid" || qemu_rc=$?
qemu_pid=
for pid in "${tail_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
done
tail_pids=()
write_kernel_log

if [[ -n $timed_out ]]; then
    echo "usb-rig: the run timed out after $timeout_s s (--timeout)" >&2
    exit "$status_timeout"
fi
if [[ -f $run/status ]]; then
    exit "$(<"$run/status")"
fi
# Why the command did not run: the last stage the guest reached.
stage=$(grep -o 'usb-rig: stage [a-z]*' "$run/console.log" 2>/dev/null | tail -1 | cut -d' ' -f3)
case $stage in
"") why="the guest did not boot (QEMU exit status $qemu_rc): $(tail -3 "$run/qemu.log" "$run/console.log" 2>/dev/null | tr '\n' ' ')" ;;
modules) why="the guest could not mount this machine's root over 9p" ;;
hostroot) why="the device never appeared in the guest ($(cat "$run/units" 2>/dev/null || echo 0) of $((${#machines[@]} * 2)) units after 30 s); kvxsim usb said: $(cat "$run"/server*.log 2>/dev/null | tail -5 | tr '\n' ' ')" ;;
devices) why="the command did not finish (guest stopped)" ;;
*) why="the guest stopped at stage $stage" ;;
esac
die "$why"
