#!/usr/bin/env bash
# Benchmark through a real kernel: an emulated hard disk served by `kvxsim usb` to a QEMU guest
# (scripts/usb-rig.sh); in the guest, kvx's reset (new password, then the secure partition
# erased and formatted) and a CD update of an image of a few hundred MB run on the guest's nodes,
# each against mkfs.fat and dd/cmp doing the same passes on the same nodes in the same guest.
# Prints each time and the ratios.
#   bash tools/media_bench/kernel_bench.sh [--image-mb N] [--build DIR]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
image_mb=256
build=$repo/build/native
while (($# > 0)); do
    case $1 in
    --image-mb)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "--image-mb: a number of MiB" >&2; exit 2; }
        image_mb=$2
        shift 2
        ;;
    --build)
        build=$(readlink -f "$2")
        shift 2
        ;;
    # Inside the guest (run through the rig): the measurements.
    guest-side)
        shift
        break
        ;;
    *)
        echo "usage: bash tools/media_bench/kernel_bench.sh [--image-mb N] [--build DIR]" >&2
        exit 2
        ;;
    esac
done

now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

if [[ ${1:-} == run ]]; then
    # Guest side: $2 the work folder (shared with the host), $3 the kvx program.
    work=$2 kvx=$3
    config=$work/bench.ini
    cd_node=/dev/sr0 disk_node=/dev/sda
    # Without this usb-storage moves at most 240 sectors a command, whatever the host asks for.
    for node in sda sr0; do
        echo 2048 >"/sys/block/$node/device/max_sectors"
    done
    image=/tmp/new.iso
    cp "$work/new.iso" "$image"
    image_bytes=$(stat -c %s "$image")
    cd_bytes=$(blockdev --getsize64 "$cd_node")

    t=$(now)
    printf 'Bench-Pw1\nBench-Pw1\n' | "$kvx" --quiet --config "$config" --password-stdin reset \
        --hint "bench hint" --yes >/dev/null
    reset_s=$(since "$t")
    # A login opens the secure unit; the kernel reads its capacity and partition table again.
    printf 'Bench-Pw1\n' | "$kvx" --quiet --config "$config" --password-stdin login >/dev/null
    echo 1 >/sys/block/sda/device/rescan
    blockdev --rereadpt "$disk_node"
    sleep 1
    part=${disk_node}1
    [[ -b $part ]] || part=$disk_node
    fsck.fat -n "$part" >/dev/null
    # The same passes as the reset: the partition erased (zeros over it), then a file system.
    t=$(now)
    dd if=/dev/zero of="$part" bs=1M count=$(($(blockdev --getsize64 "$part") / 1048576)) \
        oflag=direct conv=fsync status=none
    mkfs.fat -F 32 -n BENCH "$part" >/dev/null
    sync "$part"
    mkfs_s=$(since "$t")

    t=$(now)
    "$kvx" --quiet --config "$config" cd-update "$image" --backup /tmp/backup.iso >/dev/null
    update_s=$(since "$t")
    # The same passes: the old CD content read three times (saved, checked, kept for a
    # restore), the image written and read back, on the same nodes.
    t=$(now)
    for _ in 1 2 3; do
        dd if="$cd_node" of=/dev/null bs=1M count=$((cd_bytes / 1048576)) iflag=direct status=none
    done
    dd if="$image" of="$disk_node" bs=1M oflag=direct conv=fsync status=none
    cmp -n "$image_bytes" "$image" "$disk_node"
    dd_s=$(since "$t")
    if cmp -s -n "$image_bytes" "$image" "$cd_node"; then
        echo "cd: the kernel's CD node reads the new image"
    else
        echo "cd: the kernel's CD node does not read the new image whole (size $(blockdev --getsize64 "$cd_node") bytes)"
    fi

    printf 'reset (password, erase and format): %.2f s; dd zeros + mkfs.fat on %s: %.2f s; reset / (dd+mkfs.fat) = %s\n' \
        "$reset_s" "$part" "$mkfs_s" "$(ratio "$reset_s" "$mkfs_s")"
    printf 'cd update (%s MiB image over %s MiB): %.2f s; dd+cmp, same passes: %.2f s; cd update / dd+cmp = %s\n' \
        "$((image_bytes / 1048576))" "$((cd_bytes / 1048576))" "$update_s" "$dd_s" \
        "$(ratio "$update_s" "$dd_s")"
    exit 0
fi

kvxsim=$build/tools/kvxsim/kvxsim
kvx=$build/tools/kvx/kvx
for p in "$kvxsim" "$kvx"; do
    [[ -x $p ]] || { echo "no $p (build the native preset first)" >&2; exit 1; }
done
work=$build/kernel-bench
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# A 2 GiB hard disk whose CD area takes the image; the CD partition starts with a small ISO.
cd_mb=$((image_mb + 32))
mkdir -p "$work/old"
echo "old CD" >"$work/old/README.TXT"
xorriso -as mkisofs -quiet -V OLDCD -o "$work/old.iso" "$work/old" 2>/dev/null
"$kvxsim" create "$work/machine" --media hdd --size-mb 2048 --cd-mb "$cd_mb" \
    --cd-iso "$work/old.iso" --password Old-Pw1 --hint "old hint" >/dev/null
{
    printf '[VENDOR]\r\n'
    printf 'VENDORSTR0=KVXSIM\r\nPRODUCTSTR0=VIRTUAL CD\r\nSECVENDORSTR0=KVXSIM\r\n'
    printf 'SECPRODUCTSTR0=VIRTUAL DISK\r\nVID0=0x1209\r\nPID0=0x0001\r\n'
    printf 'Secure Volume Label=BENCH\r\n'
} >"$work/bench.ini"
# The new image: an ISO 9660 file system holding one file of pseudo-random bytes.
mkdir -p "$work/new"
head -c $((image_mb * 1048576 - 1048576)) /dev/urandom >"$work/new/DATA.BIN"
xorriso -as mkisofs -quiet -V NEWCD -o "$work/new.iso" "$work/new" 2>/dev/null
rm -rf "$work/new"
bash "$repo/scripts/usb-rig.sh" --machine "$work/machine" --timeout 1200 -- \
    bash "$repo/tools/media_bench/kernel_bench.sh" guest-side run "$work" "$kvx"
