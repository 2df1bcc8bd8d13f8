#!/usr/bin/env bash
# setup.sh [run|test|list-run|list-test]
#
# Installs the Debian packages nvrcore needs, in two parts:
#   run   the toolchain and the libraries the recorder links (tools/run.sh)
#   test  the run part, plus the peers and tools the test suite starts
#         (tools/test.sh)
# list-run and list-test print the packages of a part, one a line, and
# install nothing.
#
# The host stays as it was: only missing packages are installed, nothing
# installed is upgraded (--no-upgrade), no package of the lists conflicts
# with a host service, and a test peer that comes with a daemon is
# disabled and stopped as soon as it is installed (the suite starts its own
# copies on loopback). Idempotent: does nothing when everything is there.
set -euo pipefail

PART=${1:-test}
if [ "$PART" = -h ] || [ "$PART" = --help ]; then
  cat <<'EOF'
usage: bash tools/setup.sh [PART]
Installs the missing Debian packages (and test peers) of a part; never upgrades.
  run        the toolchain and the libraries the recorder links (tools/run.sh)
  test       the run part plus the test suite's peers and tools (tools/test.sh; the default)
  list-run   print the run part's packages, one a line; install nothing
  list-test  print the test part's packages, one a line; install nothing
EOF
  exit 0
fi

RUN_PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache
  # libraries the recorder links
  libcurl4-openssl-dev libupnp-dev libevent-dev libmxml-dev gsoap libgsoap-dev
  libosip2-dev libsqlite3-dev libssl-dev zlib1g-dev
  # the simulated recording store writes MPEG-TS segments
  libavformat-dev libavcodec-dev libavutil-dev
  # picture grabs: key frames scaled into JPEGs
  libswscale-dev
  # configuration: the custom language package is read with libzip
  libzip-dev
)

TEST_PACKAGES=(
  # the linker of the test binaries, each carrying most of the recorder
  lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 iproute2 procps
  # picture checks (identify)
  imagemagick
  # network namespace tests: the DHCP client and server of the recorder's peer
  busybox util-linux
  # port forwarding to cameras, tested in network namespaces
  iptables
  # PoE plug-and-play: the RARP request captured in a test namespace, and a
  # camera's RARP server answering in one
  tcpdump rarpd
  # maintenance tests: an HTTP upload client, the store's integrity check,
  # the report archive
  curl sqlite3 tar gzip
  # second compiler and the fuzzers' runtime (libFuzzer, tests/fuzz)
  clang-14 libclang-rt-14-dev
  # camera stand-ins: an RTSP server over GStreamer, clips made by ffmpeg
  libgstrtspserver-1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad ffmpeg
  # an RTSP client of the recorder's RTSP server (gst-launch-1.0 rtspsrc)
  gstreamer1.0-tools
  # time peers: zdump and date as DST oracles; the NTP server is chronyd
  # unpacked outside the package system (below), these are the libraries
  # it runs on
  tzdata coreutils libcap2 libedit2 libgnutls30 libnettle8 libseccomp2
  # GB/T 28181 cameras played by a SIP test peer
  sip-tester
  # ONVIF: the simulator's test peer runs on node; Debian's npm comes in
  # install_npm_peers, only where no npm is there yet
  nodejs
  # DDNS tests: the test CA and certificate of the HTTPS fake service
  openssl
  # bandwidth diagnosis: an independent RTP decoder of the burst
  tshark
  # port mapping: a real UPnP gateway and client in test namespaces
  miniupnpd-nftables miniupnpc nftables
  # configuration: tests build language packages with zip and check the
  # merged files with xmllint
  zip libxml2-utils
  # RS-485 tests: a peer that captures the bytes of a port's pseudo-terminal
  socat
  # cloud STUN client: RFC 3489 servers run by the tests themselves
  coturn stun-server
  # alarm e-mail and FTP picture upload: real SMTP and FTP peers on loopback
  python3-aiosmtpd python3-pyftpdlib
)

# Test peers whose packages bring a daemon: the suite runs them itself, so
# the host's copy is disabled and stopped right after it is installed.
TEST_DAEMONS=(rarpd coturn stun-server miniupnpd-nftables)

# Test peers kept outside the package system and the checkout.
PEER_PREFIX="${NVR_PEER_PREFIX:-/opt/nvrcore-test-peers}"
NPM_PREFIX="${NVR_NPM_PREFIX:-/opt/nvrcore-test-npm}"

case "$PART" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  list-run) printf '%s\n' "${RUN_PACKAGES[@]}"; exit 0 ;;
  list-test) printf '%s\n' "${TEST_PACKAGES[@]}"; exit 0 ;;
  *) echo "usage: $0 [run|test|list-run|list-test]" >&2; exit 2 ;;
esac

is_root() { [ "$(id -u)" -eq 0 ]; }

# The independent ONVIF client the device simulator is checked with (npm,
# pinned).
install_npm_peers() {
  [ -f "$NPM_PREFIX/node_modules/onvif/package.json" ] && return 0
  # Debian's npm, unless a node of another origin brought its own npm
  # (such a node conflicts with Debian's npm package).
  if ! command -v npm >/dev/null && is_root; then
    apt-get install -y -qq --no-install-recommends --no-upgrade npm || true
  fi
  if ! command -v npm >/dev/null; then
    echo "setup: npm missing, the npm package onvif is not installed" >&2
    return 0
  fi
  if is_root || [ -w "$(dirname "$NPM_PREFIX")" ]; then
    echo "setup: npm install onvif@0.8.3 into $NPM_PREFIX"
    mkdir -p "$NPM_PREFIX"
    npm install --silent --no-audit --no-fund --prefix "$NPM_PREFIX" onvif@0.8.3
  else
    echo "setup: npm package onvif missing in $NPM_PREFIX (run as root)" >&2
  fi
}

# The test NTP server: Debian's chrony package replaces the host's time
# daemon (both provide time-daemon), so its chronyd is unpacked under
# PEER_PREFIX instead of installed: no service, no conflict. Tests run it
# with -x on a loopback port; it never sets the clock.
install_ntp_peer() {
  local dir=$PEER_PREFIX/chrony
  [ -x "$dir/usr/sbin/chronyd" ] && return 0
  if ! is_root && ! [ -w "$(dirname "$PEER_PREFIX")" ]; then
    echo "setup: test NTP server missing in $dir (run as root)" >&2
    return 0
  fi
  local tmp
  tmp=$(mktemp -d)
  chmod 0755 "$tmp"
  if (cd "$tmp" && apt-get download -qq chrony >/dev/null 2>&1); then
    mkdir -p "$dir.tmp.$$"
    dpkg-deb -x "$tmp"/chrony_*.deb "$dir.tmp.$$"
    rm -rf "$dir"
    mv "$dir.tmp.$$" "$dir"
    echo "setup: chronyd unpacked into $dir"
  else
    echo "setup: could not fetch chrony for the test NTP server" >&2
  fi
  rm -rf "$tmp"
}

# Disables and stops the daemon a just installed test peer brought.
quiet_daemon() {
  local pkg=$1 f unit
  while IFS= read -r f; do
    case "$f" in
      /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /usr/lib/systemd/system/*.service | /usr/lib/systemd/system/*.socket)
        unit=$(basename "$f")
        case "$unit" in *@.*) continue ;; esac
        systemctl disable "$unit" >/dev/null 2>&1 || true
        if [ -d /run/systemd/system ]; then
          systemctl stop "$unit" >/dev/null 2>&1 || true
        fi
        echo "setup: $unit of test peer $pkg disabled and stopped"
        ;;
      /etc/init.d/*)
        unit=$(basename "$f")
        update-rc.d "$unit" disable >/dev/null 2>&1 || true
        if [ ! -d /run/systemd/system ]; then
          "$f" stop >/dev/null 2>&1 || true
        else
          systemctl disable "$unit" >/dev/null 2>&1 || true
          systemctl stop "$unit" >/dev/null 2>&1 || true
        fi
        echo "setup: init script $unit of test peer $pkg disabled and stopped"
        ;;
    esac
  done < <(dpkg -L "$pkg" 2>/dev/null)
}

finish() {
  if [ "$PART" = test ]; then
    install_ntp_peer
    install_npm_peers
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  finish
  exit 0
fi

if ! is_root; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A policy-rc.d of ours refuses every service start while apt runs (the
# daemons of test peers must not start on the host), and goes afterwards.
POLICY=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$POLICY"
  chmod 0755 "$POLICY"
  own_policy=1
fi
trap '[ "$own_policy" -eq 1 ] && rm -f "$POLICY"' EXIT
apt-get update -qq
# --no-upgrade: a package of the list that is there stays at its version;
# only what is missing comes in.
apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"
for p in "${missing[@]}"; do
  for d in "${TEST_DAEMONS[@]}"; do
    if [ "$p" = "$d" ]; then
      quiet_daemon "$p"
    fi
  done
done
finish
