#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and
# non-interactive; returns quickly when everything is already present.
set -euo pipefail

# Only what the code in main uses. Never add OpenSSL 3 based libraries
# (libcpp-httplib-dev, libevent_openssl): they clash with BoringSSL in one process.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  # The libFuzzer targets are built with clang and its runtime; lld links the
  # sanitizer builds (a third of the GNU linker's time on the large test
  # programs).
  clang libclang-rt-14-dev lld
  android-libboringssl-dev
  libabsl-dev
  libevent-dev
  libre2-dev
  # SRTP and SRTCP protection of media.
  libsrtp2-dev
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
  # libavcodec's iLBC decoder decodes received iLBC (no iLBC library is
  # packaged); the ffmpeg program is the tests' reference for it. Its
  # pcm_mulaw, pcm_alaw, g722 and comfortnoise coders are the G.711, G.722
  # and comfort-noise tests' reference and the benchmarks' yardstick.
  libavcodec-dev libavutil-dev
  # libvpx (1.12): the VP8 software encoder and decoder; its encoder also
  # reports the quantiser of each frame it writes, the reference of the VP8
  # QP reader's test. ffmpeg's own vp8 decoder checks what it writes.
  libvpx-dev
  # OpenH264 encodes H.264 (the software encoder); ffmpeg's H.264 decoder and
  # trace_headers filter check what it writes.
  libopenh264-dev
  # The port tests build a small C peer over libnice's STUN agent (cc and
  # pkg-config) to validate binding answers.
  libnice-dev
  # Opus coding (Debian's float libopus); FFmpeg's libavcodec (above) decodes
  # Opus with its own decoder as the independent check of the Opus tests.
  libopus-dev
  # Audio fixtures and reference models: espeak-ng speaks the test talkers,
  # sox resamples, filters and mixes them, numpy and scipy check the signal
  # routines and FFTs (and the FEC tests' expected residual loss).
  espeak-ng sox python3-numpy python3-scipy
  # speexdsp: its resampler is the yardstick of the resampler benchmark; its
  # echo canceller and preprocessor serve later audio checks.
  libspeexdsp-dev
  # Network tests make namespaces, links and addresses of their own with ip.
  iproute2
  # The proxy socket adapters' tests run an HTTPS proxy and a SOCKS5 server;
  # the TLS adapter's tests trust the system CA bundle.
  tinyproxy dante-server ca-certificates
  # The HTTP client is cpp-httplib's header, built here against BoringSSL
  # with gzip and brotli content coding. (build-essential brings dpkg-dev,
  # which unpacks its source package; naming dpkg-dev would upgrade it.)
  zlib1g-dev libbrotli-dev
  # The HTTP client's tests answer brotli-coded bodies from Python.
  python3-brotli
  # The denoiser's TensorFlow Lite stand-in reads models with flatbuffers'
  # headers and a reader flatc generates; its test models are flatc-made
  # too. Arm NN's TensorFlow Lite parser with the reference backend loads
  # the same files as the outside check (tests only).
  libflatbuffers-dev flatbuffers-compiler
  libarmnntfliteparser-dev libarmnn-cpuref-backend22
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # Without this preseed wireshark-common asks whether to install dumpcap setuid.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# cpp-httplib 0.11.4, header only, from Debian's source package. The compiled
# Debian library links OpenSSL 3, so only the header is taken; it lands outside
# the repository, where cmake/NorvaneDependencies.cmake looks for it.
HTTPLIB_VERSION=0.11.4
# Under sudo the header goes to the invoking user's cache, where that user's
# CMake looks for it.
deps_home="$HOME"
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  deps_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
fi
HTTPLIB_DIR="${NORVANE_DEPS_DIR:-$deps_home/.cache/norvane-deps}/cpp-httplib-${HTTPLIB_VERSION}"
if [ ! -f "$HTTPLIB_DIR/httplib.h" ]; then
  echo "install-deps: fetching the cpp-httplib ${HTTPLIB_VERSION} source package"
  work="$(mktemp -d)"
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/src"
  chmod -R 755 "$work"
  # deb-src twins of the machine's own Debian sources, in a private apt state
  # so that the system's package lists stay untouched.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$work/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/sources.list.d/derived.list"
  done
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null"
            -o "Dir::Etc::SourceParts=$work/sources.list.d"
            -o "Dir::State::Lists=$work/lists"
            -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  # As root, download as root into the private folders (no _apt sandbox warning).
  if [ "$(id -u)" -eq 0 ]; then apt_opts+=(-o "APT::Sandbox::User=root"); fi
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work/src" && apt-get "${apt_opts[@]}" source -qq cpp-httplib >/dev/null)
  header="$(find "$work/src" -maxdepth 2 -name httplib.h | head -n1)"
  if [ -z "$header" ] || ! grep -q "CPPHTTPLIB_VERSION \"${HTTPLIB_VERSION}\"" "$header"; then
    echo "install-deps: cpp-httplib ${HTTPLIB_VERSION} header not found in the source package" >&2
    exit 1
  fi
  mkdir -p "$HTTPLIB_DIR"
  cp "$header" "$HTTPLIB_DIR/httplib.h.tmp" && mv "$HTTPLIB_DIR/httplib.h.tmp" "$HTTPLIB_DIR/httplib.h"
  if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && [ -z "${NORVANE_DEPS_DIR:-}" ]; then
    chown -R "$SUDO_USER": "$deps_home/.cache/norvane-deps"
  fi
  echo "install-deps: cpp-httplib header in $HTTPLIB_DIR"
fi
