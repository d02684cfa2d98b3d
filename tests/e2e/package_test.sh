#!/bin/sh
# Builds the Debian package, installs it with dpkg, checks what it installed
# and removes it again. Needs root; skipped (status 77) otherwise.
set -eu
build_dir=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "package test needs root; skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' pagetally 2>/dev/null | grep -q "ok installed"; then
  echo "a pagetally package is already installed here; not touching it"
  exit 77
fi

cd "$build_dir"
cpack -G DEB >/dev/null
deb=$(ls -t pagetally_*_amd64.deb pagetally_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "no package was built"; exit 1; }

cleanup() { dpkg --purge pagetally >/dev/null 2>&1 || true; }
trap cleanup EXIT

dpkg -i "$deb" >/dev/null
fail() { echo "FAIL: $*"; exit 1; }

[ -x /usr/bin/pagetally ] || fail "/usr/bin/pagetally missing"
help=$(/usr/bin/pagetally --help 2>&1 >/dev/null) || fail "--help exited with $?"
echo "$help" | grep -q "usage: pagetally \[<flags>\]" || fail "unexpected help: $help"
echo "$help" | grep -q -- "--config" || fail "help lacks --config"

conf=$(dpkg-query --showformat='${Conffiles}' --show pagetally)
echo "$conf" | grep -q "/etc/vendra-exporter/pagetally.yaml" || fail "service file is not a conffile"
echo "$conf" | grep -q "/etc/vendra-exporter/probes/example.yaml" || fail "probe example is not a conffile"
[ -f /lib/systemd/system/pagetally.service ] || fail "unit file missing"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify /lib/systemd/system/pagetally.service 2>&1) || fail "systemd-analyze: $out"
fi
man -l /usr/share/man/man1/pagetally.1.gz >/dev/null 2>&1 || fail "manual page does not render"
[ -f /usr/share/bash-completion/completions/pagetally ] || fail "bash completion missing"

dpkg --purge pagetally >/dev/null
[ ! -e /usr/bin/pagetally ] || fail "binary left after removal"
[ ! -e /etc/vendra-exporter/pagetally.yaml ] || fail "configuration left after purge"
trap - EXIT
echo "package test passed"
