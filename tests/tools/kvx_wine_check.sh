#!/usr/bin/env bash
# kvx.exe of a Windows build under Wine against an emulated device made by kvxsim.exe: the JSON
# status parses, a wrong password exits 3 and leaves the device shut, the right one opens it, and a
# scripted reset stores a new password that opens the device afterwards. Usage: SCRIPT BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
run=$build/wine-run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kvx-wine.XXXXXX")
trap 'rm -rf "$work"' EXIT

to_windows() { local p=$1; echo "Z:${p//\//\\}"; }
machine=$(to_windows "$work/machine")
config=$(to_windows "$work/device.ini")
cp "$source_dir/examples/KVX.INI" "$work/device.ini"

fail() { echo "FAIL: $*" >&2; exit 1; }
sim() { "$run" "$build/tools/kvxsim/kvxsim.exe" "$@" | tr -d '\r'; }
kvx() { KVX_SIM=$machine "$run" "$build/tools/kvx/kvx.exe" --config "$config" "$@"; }
# The value of a top-level key of the one JSON object on standard input.
json_field() {
    python3 -c 'import json, sys; print(json.dumps(json.load(sys.stdin)[sys.argv[1]]))' "$1"
}
info_field() { sim info "$machine" | sed -n "s/^$1: //p" | head -n 1; }

sim create "$machine" --password Wolke7Rot --hint "sky and colour" >/dev/null

status=$(kvx --json status) || fail "status exited $?"
[[ $(json_field ok <<<"$status") == true ]] || fail "status: $status"
[[ $(json_field password_protected <<<"$status") == true ]] || fail "status: $status"
[[ $(json_field open <<<"$status") == false ]] || fail "status: $status"

code=0
printf 'Falsch123\n' | kvx --json --password-stdin login >"$work/wrong.json" || code=$?
[[ $code == 3 ]] || fail "a wrong password exited $code, not 3"
[[ $(json_field error <"$work/wrong.json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])') == 25 ]] ||
    fail "wrong password report: $(cat "$work/wrong.json")"
[[ $(info_field secure_open) == no ]] || fail "a wrong password opened the device"

printf 'Wolke7Rot\n' | kvx --json --password-stdin login >"$work/right.json" ||
    fail "the right password exited $?: $(cat "$work/right.json")"
[[ $(info_field secure_open) == yes ]] || fail "the right password left the device shut"

kvx --json lock >/dev/null || fail "lock exited $?"
[[ $(info_field secure_open) == no ]] || fail "lock left the device open"

printf 'Neu-12345\nNeu-12345\n' |
    kvx --json --password-stdin reset --hint "new hint" --yes >"$work/reset.json" ||
    fail "reset exited $?: $(cat "$work/reset.json")"
sim replug "$machine" >/dev/null
code=0
printf 'Wolke7Rot\n' | kvx --json --password-stdin login >/dev/null || code=$?
[[ $code == 3 ]] || fail "the old password after the reset exited $code, not 3"
printf 'Neu-12345\n' | kvx --json --password-stdin login >/dev/null ||
    fail "the new password after the reset exited $?"
[[ $(info_field secure_open) == yes ]] || fail "the new password left the device shut"
echo "kvx.exe under Wine: status, wrong and right password, lock and reset all as expected"
