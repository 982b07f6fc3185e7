#!/usr/bin/env bash
# The programs through a real kernel: four emulated devices (hard disk and flash, each plain and
# with the AES engine and wrapping) on the USB bus of one guest boot of scripts/usb-rig.sh, and
# tests/kernel/guest_tests.sh run there against the guest's own sysfs and nodes.
#
#   bash tests/kernel/kernel_tests.sh BUILD_DIR [GROUP...]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(readlink -f "${1:?usage: kernel_tests.sh BUILD_DIR [GROUP...]}")
shift
kvxsim=$build/tools/kvxsim/kvxsim
work=$build/kernel-tests
rm -rf "$work"
mkdir -p "$work"

# name and kvxsim create options; the serial tells the devices apart on the guest's bus.
devices=(
    "hdd --media hdd --serial KVXK00000001"
    "hdd-aes --media hdd --aes-engine yes --wrap aes --serial KVXK00000002"
    "flash --media flash --serial KVXK00000003"
    "flash-aes --media flash --aes-engine yes --wrap scrambled --serial KVXK00000004"
)

# The CD the devices start with, and the one the CD update writes.
for cd in old new; do
    mkdir -p "$work/$cd-cd"
    echo "the $cd CD" >"$work/$cd-cd/${cd^^}.TXT"
    xorriso -as mkisofs -quiet -V "${cd^^}CD" -o "$work/$cd.iso" "$work/$cd-cd" 2>/dev/null
done

machines=()
names=()
for d in "${devices[@]}"; do
    read -r name options <<<"$d"
    # shellcheck disable=SC2086
    "$kvxsim" create "$work/$name" $options --size-mb 64 --cd-iso "$work/old.iso" \
        --password Secret42 --hint "the usual one" >/dev/null
    machines+=(--machine "$work/$name")
    names+=("$name")
done

exec bash "$src/scripts/usb-rig.sh" --timeout "${KVX_KERNEL_TIMEOUT:-2700}" "${machines[@]}" -- \
    bash "$src/tests/kernel/guest_tests.sh" "$build" "$work" "${names[*]}" "$@"
