#!/usr/bin/env bash
# The login application at work in this terminal: builds Keyport, the device library, kvxsim and
# the kvx command line (native preset), creates on first use an emulated machine whose device is
# password-protected and whose CD holds Keyport, the library and the configuration file (the
# machine's "cd" folder, drive E: to the programs, laid onto the device's CD area as an ISO 9660
# image, so that kvx finds the configuration there too) and starts Keyport from there. Arguments
# are passed on to Keyport (a command word: LOGIN, OPENSEC, ENABLEOSG, DISABLEOSG).
#
#   KVX_DEMO_DIR   the machine directory (default: build/demo-machine); remove it to start over
set -euo pipefail
cd "$(dirname "$0")/.."

password='Secret42'
hint='the usual one'
machine=${KVX_DEMO_DIR:-$PWD/build/demo-machine}
build=build/native

bash scripts/setup-debian.sh demo
cmake --preset native >/dev/null
# keyport, the library (target kvx), the kvx command line (target kvx_tool) and the emulator.
cmake --build --preset native -j"$(nproc)" --target keyport kvx kvx_tool kvxsim >/dev/null

# The device's CD: Keyport under its Windows name (prefix + LCK.EXE, here without a prefix), the
# library beside it under the name Keyport loads (KVX.DLL; natively it is libkvx.so), and the
# configuration file naming the emulated device. Copies, not links: a program finds its
# companion files beside its own real file. Refreshed on every run; the device's CD area gets
# the folder when the device is made.
cd_dir="$machine/cd"
mkdir -p "$cd_dir"
cp -f "$build/apps/keyport/keyport" "$cd_dir/LCK.EXE"
cp -f "$build/lib/libkvx.so" "$cd_dir/KVX.DLL"
cp -f examples/KVX.INI "$cd_dir/KVX.INI"

if [ ! -d "$machine/devices" ]; then
    # Room for the programs on the CD and a secure partition of about 200 MiB (sparse images).
    "$build/tools/kvxsim/kvxsim" create "$machine" --size-mb 256 --password "$password" \
        --hint "$hint"
    echo "Created an emulated device in $machine (password: $password)"
fi
info=$("$build/tools/kvxsim/kvxsim" info "$machine")
field() { sed -n "s/^$1: //p" <<<"$info" | head -n1; }

echo "Device: $(field vendor) $(field product), secure partition $(
    [ "$(field secure_open)" = yes ] && echo open || echo locked). Demo password: $password"
if [ -t 0 ]; then
    read -r -p "Press Enter to start Keyport (it clears the screen; the password is $password) "
fi
KVX_SIM="$machine" "$cd_dir/LCK.EXE" "$@" && status=0 || status=$?
echo "Keyport ended ($status). The device now: secure partition $(
    "$build/tools/kvxsim/kvxsim" info "$machine" | sed -n 's/^secure_open: yes$/open/p; s/^secure_open: no$/locked/p')"
echo "Lock it again with: $build/tools/kvxsim/kvxsim replug $machine"
exit "$status"
