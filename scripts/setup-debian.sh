#!/usr/bin/env bash
# Installs what the builds and tests need on Debian 12 (run as root). Quick when all is present:
# no package list is fetched then.
#   setup-debian.sh [demo|all]
#     demo  what the demo builds with: the compiler, CMake and make, the header libraries kvx
#           uses, and GoogleTest's sources (the native configuration builds the test suite)
#     all   (default) every build and test: the Windows cross compilers, Wine (32-bit included),
#           the outside tools that judge the media, lintian, clang for the fuzz harnesses
set -euo pipefail
set_name=${1:-all}

demo_packages=(
    cmake g++ make libgtest-dev googletest libcli11-dev nlohmann-json3-dev
)
test_packages=(
    git pkg-config libssl-dev
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
    wine wine64 wine32:i386 fonts-wine xvfb xauth xdotool imagemagick x11-apps
    dosfstools mtools xorriso fdisk tmux time jq
    lintian bash-completion man-db
    clang libclang-rt-14-dev
    # The USB rig (scripts/usb-rig.sh, the kernel tests): a QEMU guest with Debian's stock
    # kernel, a busybox initramfs.
    qemu-system-x86 linux-image-amd64 busybox-static cpio
    # kvxsim usb: the emulated device as a USB device over usbredir.
    libusbredirparser-dev
)

case $set_name in
    demo) packages=("${demo_packages[@]}") ;;
    all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: setup-debian.sh [demo|all]" >&2; exit 2 ;;
esac

# wine32:i386 needs the i386 architecture beside the machine's own.
if [[ $set_name == all ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture (32-bit Wine)"
    dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
