#!/usr/bin/env bash
# ./run without a display, and the package installs of scripts/setup.sh
# while another apt holds its locks, with stand-ins for apt-get, sudo,
# dpkg-query, cmake and the viewer on PATH: nothing is installed or built.
set -uo pipefail
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A copy of the scripts in a tree of their own, so that ./run's build and
# start-up reach only the stand-ins.
root="$work/tree"
mkdir -p "$root/scripts" "$root/packaging/deps" "$root/build/bin" "$root/resources/samples"
cp "$source_root/run" "$root/run"
cp "$source_root/scripts/setup.sh" "$root/scripts/setup.sh"
printf '# the test\npackage-one\npackage-two\n' >"$root/packaging/deps/viewer.txt"
fakes="$work/bin"
mkdir -p "$fakes"
cat >"$fakes/cmake" <<'FAKE'
#!/bin/sh
exit 0
FAKE
cat >"$root/build/bin/tarvo-bmp" <<'FAKE'
#!/bin/sh
echo "the viewer started"
FAKE
# Every package is installed, unless TEST_MISSING says otherwise.
cat >"$fakes/dpkg-query" <<'FAKE'
#!/bin/sh
[ -n "${TEST_MISSING:-}" ] && exit 1
echo "install ok installed"
FAKE
cat >"$fakes/sudo" <<'FAKE'
#!/bin/sh
exec "$@"
FAKE
# apt-get: logs its arguments; fails on a held lock for the first
# TEST_LOCKED_CALLS calls (all of them for "always"), then succeeds, or
# fails in another way when TEST_OTHER_FAILURE is set.
cat >"$fakes/apt-get" <<'FAKE'
#!/bin/bash
echo "$*" >>"$TEST_CALLS"
calls=$(wc -l <"$TEST_CALLS")
if [ "${TEST_LOCKED_CALLS:-0}" = always ] || [ "$calls" -le "${TEST_LOCKED_CALLS:-0}" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    exit 100
fi
if [ -n "${TEST_OTHER_FAILURE:-}" ]; then
    echo "E: The repository does not have a Release file." >&2
    exit 100
fi
echo "apt-get $3 done"
FAKE
chmod +x "$fakes"/* "$root/build/bin/tarvo-bmp" "$root/run"
export PATH="$fakes:$PATH"

# ./run: without a display, one line and exit 1 before anything is built;
# with one, it goes on to the viewer.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/run" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "./run without a display ended with $status: $out"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "./run without a display said more than one line: $out"
[[ "$out" == *"needs a display"*"xvfb-run "*run* ]] || fail "./run without a display said: $out"
for display in DISPLAY=:7 WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=offscreen; do
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$display" "$root/run" 2>&1)"
    status=$?
    [ "$status" -eq 0 ] && [[ "$out" == *"the viewer started"* ]] ||
        fail "./run with $display ended with $status: $out"
done

# tarvo_install_deps with two packages missing, as a user or as root.
# Columns: case, how many apt-get calls fail on the lock, how long the wait
# may last, the status wanted, the apt-get calls wanted, what the output
# must say.
install_case() {
    local name="$1" locked="$2" seconds="$3" want_status="$4" want_calls="$5" says="$6"
    export TEST_CALLS="$work/calls-$name"
    : >"$TEST_CALLS"
    out="$(TEST_MISSING=1 TEST_LOCKED_CALLS="$locked" TARVO_APT_LOCK_SECONDS="$seconds" \
        TARVO_APT_LOCK_POLL_SECONDS=0.1 bash -c \
        'set -euo pipefail; source "$1/scripts/setup.sh"; tarvo_install_deps viewer' _ "$root" 2>&1)"
    status=$?
    calls=$(wc -l <"$TEST_CALLS")
    [ "$status" -eq "$want_status" ] || fail "$name: status $status, not $want_status: $out"
    [ "$want_calls" = any ] || [ "$calls" -eq "$want_calls" ] || fail "$name: $calls apt-get calls, not $want_calls: $out"
    [[ "$out" == *"$says"* ]] || fail "$name: the output does not say \"$says\": $out"
    # Every call tells apt-get to wait for dpkg's lock itself.
    if grep -v -q -- "-o DPkg::Lock::Timeout=$seconds" "$TEST_CALLS"; then
        fail "$name: a call without DPkg::Lock::Timeout: $(cat "$TEST_CALLS")"
    fi
}
install_case free 0 60 0 2 "apt-get install done"
# The lists' lock, which DPkg::Lock::Timeout does not wait for, held for
# two tries of update: the third gets it, install follows.
install_case "lists lock" 2 60 0 4 "waiting up to 60 s"
[[ "$out" == *"apt-get install done"* ]] || fail "lists lock: install did not follow: $out"
[ "$(grep -c "waiting up to" <<<"$out")" -eq 1 ] || fail "lists lock: the wait told more than once: $out"
# Held past the limit: it gives up with apt-get's own status and message.
# The limit is read off bash's whole seconds, so 3 s leaves room for one
# more try however the first call falls against a second's edge.
install_case "held past the limit" always 3 100 any "It is held by process 4242"
[ "$(wc -l <"$TEST_CALLS")" -ge 2 ] || fail "held past the limit: never tried again"
# Any other failure is not waited on.
export TEST_OTHER_FAILURE=1
install_case "other failure" 0 60 100 1 "does not have a Release file"
unset TEST_OTHER_FAILURE

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "All checks passed."
