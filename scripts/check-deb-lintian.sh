#!/usr/bin/env bash
# Runs lintian on the .deb that the install check made (build/packages/*.deb): no errors allowed;
# its warnings are shown. Exits 77 (a skipped test) where lintian is not installed.
#   check-deb-lintian.sh BUILD_DIR
set -euo pipefail
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
shopt -s nullglob
debs=("$1"/packages/*.deb)
((${#debs[@]} == 1)) || { echo "expected one .deb in $1/packages, found ${#debs[@]}" >&2; exit 1; }
# lintian refuses to run as root without this; the package is ours, unpacked in a scratch folder.
lintian --allow-root --fail-on error --tag-display-limit 0 "${debs[0]}"
echo "lintian: no errors in $(basename "${debs[0]}")"
