#!/usr/bin/env bash
# Checks a native build's installation and packages: `cmake --install` into a temporary prefix
# must give the programs, libkvx.so with its SONAME, kvx/qda.h, a pkg-config file that builds a
# C program against the library, the udev rule, manual pages that man renders, a bash completion
# that sets `complete -p kvx` and completes the commands, copyright and changelog, and no
# configuration file; every program answers --version; the installed kvx must drive an emulated
# device (JSON status, wrong password exit 3, login, reset with a moving percentage on a
# terminal, the new password afterwards); the installed Keyport and Keywiper, with nothing beside
# them, must find the installed library and the configuration on the device's own CD and drive
# the device on a terminal; `cpack` must make a .deb and a .tar.gz that hold kvx and the library.
#   check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(kvx VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/kvx-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$(find "$prefix" -name kvx.pc)")
pages=(kvx kvxsim keyport keywiper)
for f in bin/kvx bin/kvxsim bin/keyport bin/keywiper include/kvx/qda.h \
         "$libdir/pkgconfig/kvx.pc" "$libdir/libkvx.so" lib/udev/rules.d/70-kvx.rules \
         share/bash-completion/completions/kvx share/doc/kvx/copyright share/doc/kvx/changelog.gz \
         "${pages[@]/#/share/man/man1/}"; do
    [[ -e $prefix/$f || -e $prefix/$f.1.gz ]] || fail "not installed: $f"
done
[[ ! -e $prefix/etc/kvx/KVX.INI ]] || fail "a configuration file is installed"
for program in "${pages[@]}"; do
    [[ $("$prefix/bin/$program" --version) == "$program $version" ]] || fail "$program --version"
    page=$prefix/share/man/man1/$program.1.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
    [[ -z $warnings ]] || fail "man -l $page: $warnings"
    grep -q "^NAME" <<<"$(MANWIDTH=80 man -l "$page" 2>/dev/null)" || fail "man -l $page shows no NAME"
done
# The rule names the shipped configuration's USB ids for both kinds of node.
rule=$prefix/lib/udev/rules.d/70-kvx.rules
for subsystem in scsi_generic block; do
    grep -q "^SUBSYSTEM==\"$subsystem\", SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1209\", ATTRS{idProduct}==\"0001\", TAG+=\"uaccess\"\$" \
        "$rule" || fail "the udev rule has no $subsystem line: $(cat "$rule")"
done
# The completion, sourced as bash-completion does: `complete -p kvx` is set, and it completes
# every command that `kvx --help` lists and the options of one of them.
completion=$prefix/share/bash-completion/completions/kvx
commands=$("$prefix/bin/kvx" --help | sed -n '/^Subcommands:/,$s/^  \([a-z-]*\) .*/\1/p')
[[ -n $commands ]] || fail "kvx --help lists no commands"
# shellcheck disable=SC2016
completed=$(bash -c '
    source /usr/share/bash-completion/bash_completion 2>/dev/null || exit 3
    source "$1"
    complete -p kvx || exit 4
    COMP_WORDS=(kvx ""); COMP_CWORD=1; COMP_LINE="kvx "; COMP_POINT=${#COMP_LINE}
    _kvx kvx "" kvx; echo "commands: ${COMPREPLY[*]}"
    COMP_WORDS=(kvx reset --); COMP_CWORD=2; COMP_LINE="kvx reset --"; COMP_POINT=${#COMP_LINE}
    _kvx kvx -- reset; echo "reset: ${COMPREPLY[*]}"' _ "$completion") ||
    fail "the completion did not load ($?): $completed"
grep -qx 'complete -F _kvx kvx' <<<"$completed" || fail "complete -p kvx: $completed"
for command in $commands; do
    grep -q "^commands: .*\b$command\b" <<<"$completed" || fail "no completion for $command"
done
grep -q "^reset: .*--yes" <<<"$completed" || fail "reset options: $completed"
soname=$(readelf -d "$prefix/$libdir/libkvx.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libkvx.so.[0-9]* ]] || fail "libkvx.so has no versioned SONAME ($soname)"
[[ -e $prefix/$libdir/$soname ]] || fail "$soname is not installed"

# A C program built against the installed header and library through pkg-config.
cat >"$work/use.c" <<'C'
#include <kvx/qda.h>
#include <string.h>
int main(void) {
    QdaRequest r;
    memset(&r, 0, sizeof r);
    QdaRequestFn check = QDACheckCD;
    return sizeof r == 1466 && check != 0 ? 0 : 1;
}
C
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
cc -o "$work/use" "$work/use.c" $(pkg-config --cflags --libs kvx) || fail "pkg-config build failed"
LD_LIBRARY_PATH=$prefix/$libdir "$work/use" || fail "the program built with pkg-config failed"

# The installed kvx against an emulated device.
kvx=$prefix/bin/kvx
machine=$work/machine
# The device's CD carries its configuration, as a real one does.
mkdir -p "$machine/cd"
config=$source_dir/examples/KVX.INI
cp "$config" "$machine/cd/KVX.INI"
"$prefix/bin/kvxsim" create "$machine" --password Alt12345 --hint "install check" >/dev/null
export KVX_SIM=$machine
"$kvx" --config "$config" --json status | jq -e '.ok == true and .password_protected == true' \
    >/dev/null || fail "kvx --json status"
# Without --config the installed kvx reads the configuration from the device's CD.
"$kvx" --json status | jq -e '.ok == true' >/dev/null || fail "kvx found no configuration"
code=0
echo Falsch123 | "$kvx" --config "$config" --password-stdin login 2>/dev/null || code=$?
[[ $code == 3 ]] || fail "a wrong password exited $code, not 3"
echo Alt12345 | "$kvx" --config "$config" --password-stdin --json login | jq -e '.open == true' \
    >/dev/null || fail "the right password did not open the device"
"$prefix/bin/kvxsim" replug "$machine"
# reset on a terminal (script(1) gives it one): the passwords and the hint come one per line.
printf 'Neu12345\nNeu12345\nreset by the install check\n' >"$work/answers"
script -qec "'$kvx' --config '$config' --password-stdin reset --yes <'$work/answers'" \
    "$work/typescript" >/dev/null || fail "reset failed: $(tr '\r' '\n' <"$work/typescript")"
percents=$(tr '\r' '\n' <"$work/typescript" | sed -n 's/.*\] *\([0-9]*\)%.*/\1/p' | sort -un)
(($(wc -l <<<"$percents") >= 3)) || fail "no moving percentage: $percents"
"$prefix/bin/kvxsim" replug "$machine"
echo Neu12345 | "$kvx" --config "$config" --password-stdin --json login | jq -e '.open == true' \
    >/dev/null || fail "the new password did not open the device"

# Runs an installed program on a terminal (script(1)): each TEXT KEYS pair waits until TEXT is
# on the screen, then types KEYS (printf escapes); the program must then end with status 0.
on_terminal() {
    local program=$1 screen=$work/$(basename "$1").screen keys=$work/$(basename "$1").keys
    shift
    mkfifo "$keys"
    timeout 120 script -qfec "'$program'" "$screen" <"$keys" >/dev/null &
    local pid=$! seen=0
    exec 7>"$keys"
    while (($# >= 2)); do
        local waited=0
        until tail -c +$((seen + 1)) "$screen" 2>/dev/null | grep -aqF -- "$1"; do
            ((waited++ < 600)) || fail "$(basename "$program") never showed \"$1\": $(
                tr '\r' '\n' <"$screen" | tail -n 5)"
            sleep 0.1
        done
        seen=$(stat -c %s "$screen")
        # shellcheck disable=SC2059
        printf "$2" >&7
        shift 2
    done
    wait "$pid" || fail "$(basename "$program") ended with $?: $(tr '\r' '\n' <"$screen" | tail -n 5)"
    exec 7>&-
}
"$prefix/bin/kvxsim" replug "$machine"
on_terminal "$prefix/bin/keyport" "Enter your password to login." 'Neu12345\r' "Login successful." ''
grep -qx 'secure_open: yes' <<<"$("$prefix/bin/kvxsim" info "$machine")" || fail "keyport did not log in"
"$prefix/bin/kvxsim" replug "$machine"
on_terminal "$prefix/bin/keywiper" "reset by the install check" '\033r' "To reset your password" \
    'Wipe1234\tWipe1234\twiped by keywiper\r' "Warning 1 of 3" y "Warning 2 of 3" y \
    "Warning 3 of 3" y "Password reset completed successfully." '\r'
"$prefix/bin/kvxsim" replug "$machine"
echo Wipe1234 | "$kvx" --password-stdin --json login | jq -e '.open == true' >/dev/null ||
    fail "the password keywiper set did not open the device"
unset KVX_SIM

# Packages.
(cd "$build" && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
deb=$(ls "$build"/packages/*.deb)
listing=$(dpkg-deb -c "$deb")
for f in ./usr/bin/kvx ./usr/bin/kvxsim ./usr/bin/keyport ./usr/bin/keywiper ./usr/include/kvx/qda.h \
         ./usr/lib/udev/rules.d/70-kvx.rules ./usr/share/man/man1/kvx.1.gz \
         ./usr/share/bash-completion/completions/kvx ./usr/share/doc/kvx/copyright \
         "./usr/$libdir/$soname"; do
    grep -q " $f\$" <<<"$listing" || grep -q " $f " <<<"$listing" || fail "the .deb lacks $f"
done
grep -q "usr/$libdir/libkvx.so" <<<"$listing" || fail "the .deb lacks the library"
tgz=$(ls "$build"/packages/*.tar.gz)
tgz_listing=$(tar -tzf "$tgz")
grep -q '/bin/kvx$' <<<"$tgz_listing" || fail "the .tar.gz lacks bin/kvx"
echo "check-install: installed tree, installed kvx, keyport and keywiper, $(basename "$deb") and $(basename "$tgz") are right"
