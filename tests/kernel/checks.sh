# The checks of the guest scripts (sourced): each prints "ok" or "FAIL" with what it saw, and
# `failures` counts the failed ones.
failures=0

ok() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# check WHAT COMMAND...: the command's success is the check.
check() {
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
