#!/usr/bin/env bash
# The configuration from the device's own CD and access without sudo, through a real kernel: one
# emulated device whose CD (laid by kvxsim create from its machine's cd folder) carries the
# configuration file, on the USB bus of a guest of scripts/usb-rig.sh, and
# tests/kernel/guest_cd_config_access.sh run there as root (it drops to a plain user itself).
#
#   bash tests/kernel/cd_config_access.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(readlink -f "${1:?usage: cd_config_access.sh BUILD_DIR}")
kvxsim=$build/tools/kvxsim/kvxsim
work=$build/kernel-cd-config
rm -rf "$work"
mkdir -p "$work/device/cd"
# The vendor's prefix on the configuration file, as a device's CD may carry it.
cp "$src/examples/KVX.INI" "$work/device/cd/ACMEKVX.INI"
echo "read me" >"$work/device/cd/README.TXT"
"$kvxsim" create "$work/device" --serial KVXC00000001 --password Secret42 \
    --hint "the usual one" >/dev/null
# The rule the package installs, made the way the build makes it.
env -u KVX_SIM -u KVX_CONFIG "$build/tools/kvx/kvx" udev-rule --config "$src/examples/KVX.INI" \
    >"$work/70-kvx.rules"
exec bash "$src/scripts/usb-rig.sh" --timeout "${KVX_KERNEL_TIMEOUT:-900}" \
    --machine "$work/device" -- \
    bash "$src/tests/kernel/guest_cd_config_access.sh" "$build" "$work"
