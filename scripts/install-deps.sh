#!/bin/sh
# Installs the Debian 12 packages that pagetally's build, tests and
# benchmarks need. Safe to run again: it only calls apt-get when a package
# is missing, and says nothing when everything is present.
set -eu

PACKAGES="
build-essential cmake ninja-build pkg-config ccache
libboost-dev libcurl4-openssl-dev ca-certificates libgumbo-dev libxml2-dev
libre2-dev libyaml-cpp-dev libfmt-dev zlib1g-dev libprotobuf-dev
protobuf-compiler
libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
curl procps iproute2 man-db bash-completion zsh python3 git dpkg-dev file systemd
nginx-light wrk prometheus prometheus-blackbox-exporter
chromium chromium-driver
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages:$missing (run as root to install)" >&2
    exit 1
  fi
  echo "install-deps: installing$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Package installs must never start daemons on the build machine.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
