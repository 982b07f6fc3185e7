#!/usr/bin/env bash
# Builds the four presets and runs their test suites: native, sanitizer, and the win64 and win32
# (the shipped 32-bit target) builds under Wine, GUI tests included, each in its own prefix under
# build/<preset>/. A Windows suite whose programs this machine cannot execute (a kernel without
# 32-bit support, for one) is not run: one line says so and why, and only its CD folder and
# export-table checks run. KVX_TEST_WIN32=0 leaves the win32 suite out on purpose. Each phase prints
# its time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

jobs=$(nproc)
phase_start=$SECONDS
phase_done() { echo "== $1 took $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

for preset in native asan win64 win32; do
    echo "== build $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    phase_done "build $preset"
done

echo "== test native"
ctest --preset native -j"$jobs" -LE kernel
phase_done "test native"
# Through a real kernel (a QEMU guest per test): each check's line stays in the log, the kernel's
# vfat mount of the secure partition and fsck.fat on the guest's node among them.
echo "== test native, label kernel"
ctest --preset native -j"$jobs" -L kernel --verbose
phase_done "test kernel"
echo "== test asan"
ctest --preset asan -j"$jobs"
phase_done "test asan"

# The whole suite of one Windows build under Wine, with the persistent server of its prefix (the
# preset names are the Wine architectures).
server_prefix=
stop_server() {
    [[ -z $server_prefix ]] || bash scripts/wine-prefix.sh stop "$server_prefix"
    server_prefix=
}
trap stop_server EXIT

wine_suite() {
    local preset=$1 prefix=$PWD/build/$1/wineprefix why
    echo "== test $preset (Wine)"
    if [[ $preset == win32 && ${KVX_TEST_WIN32:-1} == 0 ]]; then
        why="KVX_TEST_WIN32=0 leaves it out"
    elif why=$(bash scripts/wine-prefix.sh probe "$prefix" "$preset"); then
        why=
    fi
    if [[ -n $why ]]; then
        echo "== $preset: the suite under Wine was NOT run: $why"
        # The CTest list of such a build cannot be made here: its file checks run alone.
        sh "build/$preset/check-exports.sh"
        sh "build/$preset/check-cd.sh"
        return
    fi
    bash scripts/wine-prefix.sh start "$prefix" "$preset"
    server_prefix=$prefix
    # A Wine process now and then dies before its test starts: the tests that failed run once
    # more, named in the log, and must pass then.
    if ! ctest --preset "$preset" -j"$jobs"; then
        echo "== $preset: running the failed tests once more"
        ctest --preset "$preset" --rerun-failed
    fi
    stop_server
}

for preset in win64 win32; do
    wine_suite "$preset"
    phase_done "test $preset"
done

# Each Windows build packages its CD folder as a ZIP holding exactly the folder's files.
for preset in win64 win32; do
    (cd "build/$preset" && cpack -G ZIP >/dev/null)
    zip=$(ls "build/$preset"/packages/*.zip)
    diff <(cmake -E tar tf "$zip" | sed 's|.*/||' | grep . | sort) <(ls "build/$preset/cd" | sort) ||
        { echo "== $preset: $zip does not hold the CD folder"; exit 1; }
    echo "== $preset: $zip holds the CD folder"
done
echo "== all done in $SECONDS s"
