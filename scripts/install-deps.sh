#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# non-interactive; returns quickly when everything is already present.
set -euo pipefail

# Only what the code in main uses. Never add OpenSSL 3 based libraries
# (libcpp-httplib-dev, libevent_openssl): they clash with BoringSSL in one process.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  # The libFuzzer targets are built with clang and its runtime.
  clang libclang-rt-14-dev
  android-libboringssl-dev
  libabsl-dev
  libevent-dev
  libre2-dev
  nlohmann-json3-dev
  libyuv-dev
  # The Java bridge: the JDK for jni.h and for the tests that run the bridge in
  # a real JVM.
  default-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl python3
  # Test peers: tshark decodes what the STUN codec writes; coturn's
  # turnserver answers its binding and allocate requests.
  tshark coturn
  # ffmpeg rotates and scales raw frames as the reference for the video
  # frame buffer tests; its libx264/libx265 encoders make the Annex B streams
  # the external encoder's tests forward, and ffprobe checks them.
  ffmpeg
  # The port tests build a small C peer over libnice's STUN agent (cc and
  # pkg-config) to validate binding answers.
  libnice-dev
  # Network tests make namespaces, links and addresses of their own with ip.
  iproute2
  # The proxy socket adapters' tests run an HTTPS proxy and a SOCKS5 server;
  # the TLS adapter's tests trust the system CA bundle.
  tinyproxy dante-server ca-certificates
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Without this preseed wireshark-common asks whether to install dumpcap setuid.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
