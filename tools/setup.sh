#!/usr/bin/env bash
# Installs the Debian packages nvrcore needs to build, run and test.
# Idempotent: does nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ccache
  # libraries the recorder links
  libcurl4-openssl-dev libupnp-dev libevent-dev libmxml-dev gsoap libgsoap-dev
  libosip2-dev libsqlite3-dev libmbedtls-dev libssl-dev
  # the simulated recording store writes MPEG-TS segments
  libavformat-dev libavcodec-dev libavutil-dev
  # picture grabs: key frames scaled into JPEGs; identify checks them in tests
  libswscale-dev imagemagick
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 iproute2 procps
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
  # time peers: an NTP server run on loopback (-x), zdump and date as DST oracles
  chrony tzdata coreutils
  # GB/T 28181 cameras played by a SIP test peer
  sip-tester
  # ONVIF: the simulator's test peer runs on node
  nodejs
  # ONVIF: npm installs the independent client (onvif@0.8.3) below
  npm
  # DDNS tests: the test CA and certificate of the HTTPS fake service
  openssl
  # bandwidth diagnosis: an independent RTP decoder of the burst
  tshark
  # port mapping: a real UPnP gateway and client in test namespaces
  miniupnpd-nftables miniupnpc nftables
  # configuration: the custom language package is read with libzip; tests
  # build packages with zip and check the merged files with xmllint
  libzip-dev zip libxml2-utils
  # RS-485 tests: a peer that captures the bytes of a port's pseudo-terminal
  socat
  # cloud STUN client: RFC 3489 servers run by the tests themselves
  coturn stun-server
  # alarm e-mail and FTP picture upload: real SMTP and FTP peers on loopback
  python3-aiosmtpd python3-pyftpdlib
)

# The independent ONVIF client the device simulator is checked with (npm,
# pinned), kept outside the checkout.
NPM_PREFIX="${NVR_NPM_PREFIX:-/opt/nvrcore-test-npm}"
install_npm_peers() {
  if [ ! -f "$NPM_PREFIX/node_modules/onvif/package.json" ] && command -v npm >/dev/null; then
    if [ "$(id -u)" -eq 0 ] || [ -w "$(dirname "$NPM_PREFIX")" ]; then
      echo "setup: npm install onvif@0.8.3 into $NPM_PREFIX"
      mkdir -p "$NPM_PREFIX"
      npm install --silent --no-audit --no-fund --prefix "$NPM_PREFIX" onvif@0.8.3
    else
      echo "setup: npm package onvif missing in $NPM_PREFIX (run as root)" >&2
    fi
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  install_npm_peers
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Test peers that come with a service (rarpd, coturn, stun-server, chrony)
# must not start on the host: tests run their own copies. A policy-rc.d of
# ours refuses every start while apt runs, and goes again afterwards.
POLICY=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$POLICY"
  chmod 0755 "$POLICY"
  own_policy=1
fi
trap '[ "$own_policy" -eq 1 ] && rm -f "$POLICY"' EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_npm_peers
