# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)

# BoringSSL ships without pkg-config or CMake files and its headers sit beside
# the system's OpenSSL 3 headers, so its include folder must come first and
# OpenSSL 3 must never be linked into the same process.
find_path(BORINGSSL_INCLUDE_DIR openssl/ssl.h
  PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
find_library(BORINGSSL_SSL_LIBRARY NAMES libssl.so.0 ssl
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
find_library(BORINGSSL_CRYPTO_LIBRARY NAMES libcrypto.so.0 crypto
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
add_library(boringssl::crypto SHARED IMPORTED)
set_target_properties(boringssl::crypto PROPERTIES
  IMPORTED_LOCATION ${BORINGSSL_CRYPTO_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${BORINGSSL_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_library(boringssl::ssl SHARED IMPORTED)
set_target_properties(boringssl::ssl PROPERTIES
  IMPORTED_LOCATION ${BORINGSSL_SSL_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${BORINGSSL_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES boringssl::crypto)

find_package(absl REQUIRED)

# libevent's core loop only: the task queue touches each event base from one
# thread at a time, so libevent's own locking (libevent_pthreads) is not
# needed, and libevent_openssl must never be linked (OpenSSL 3).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEVENT_CORE REQUIRED IMPORTED_TARGET libevent_core)
add_library(libevent::core ALIAS PkgConfig::LIBEVENT_CORE)
find_package(nlohmann_json 3.11 REQUIRED)

# RE2: regular expressions in linear time and bounded stack for text from
# outside (rtc_base/regex.h is its only user; everything else goes through it).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
add_library(re2::re2 ALIAS PkgConfig::RE2)

# libsrtp 2.x: SRTP and SRTCP protection of media (pc/srtp_session.h is its
# only user). Debian builds it on NSS, so it does not clash with BoringSSL.
pkg_check_modules(LIBSRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
add_library(libsrtp2::libsrtp2 ALIAS PkgConfig::LIBSRTP2)

# libopus (Debian's float build): Opus and multistream Opus coding
# (modules/audio_coding/codecs/opus is its only user).
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
add_library(opus::opus ALIAS PkgConfig::OPUS)

# libvpx (1.12, built with multi-resolution encoding and post-processing):
# the VP8 software encoder and decoder (modules/video_coding/codecs/vp8).
pkg_check_modules(LIBVPX REQUIRED IMPORTED_TARGET vpx)
add_library(libvpx::libvpx ALIAS PkgConfig::LIBVPX)

# libavcodec and libavutil: the iLBC decoder behind AudioDecoderIlbcImpl, and
# FFmpeg's own Opus decoder (not libopus) as the Opus tests' independent
# reference. Neither links TLS.
pkg_check_modules(LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_library(ffmpeg::avcodec ALIAS PkgConfig::LIBAVCODEC)

# OpenH264 (2.3): the software H.264 encoder.
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
add_library(openh264::openh264 ALIAS PkgConfig::OPENH264)

# libyuv: conversion, scaling and rotation of video frames. Debian ships it
# without pkg-config or CMake files.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(libyuv::libyuv UNKNOWN IMPORTED)
set_target_properties(libyuv::libyuv PROPERTIES
  IMPORTED_LOCATION ${LIBYUV_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})

# The JDK: jni.h for the Java bridge, javac and java for its tests. JAVA_HOME
# follows the javac on the path, so another JDK under /usr/lib/jvm is not
# picked up by accident.
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
if(NOT DEFINED JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(_norvane_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(_norvane_java_home "${_norvane_javac}" DIRECTORY)
  get_filename_component(JAVA_HOME "${_norvane_java_home}" DIRECTORY)
endif()
find_package(JNI REQUIRED COMPONENTS JVM)
if(NOT TARGET norvane::jni_headers)
  add_library(norvane::jni_headers INTERFACE IMPORTED)
  set_target_properties(norvane::jni_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${JNI_INCLUDE_DIRS}")
endif()

if(NORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  include(GoogleTest)
  # speexdsp: its resampler runs beside ours in the resampler benchmark.
  pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
  add_library(speexdsp::speexdsp ALIAS PkgConfig::SPEEXDSP)
endif()

# cpp-httplib: only the header of Debian's source package, which
# scripts/install-deps.sh puts outside the repository (Debian's compiled
# library links OpenSSL 3). Compiled here with BoringSSL, zlib and brotli.
find_package(ZLIB REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
set(NORVANE_DEPS_DIR "$ENV{HOME}/.cache/norvane-deps" CACHE PATH
    "Folder of the dependencies install-deps.sh fetches from source packages")
find_path(CPPHTTPLIB_INCLUDE_DIR httplib.h
  PATHS ${NORVANE_DEPS_DIR}/cpp-httplib-0.11.4 NO_DEFAULT_PATH)
if(NOT CPPHTTPLIB_INCLUDE_DIR)
  message(FATAL_ERROR "cpp-httplib 0.11.4 not found in ${NORVANE_DEPS_DIR}: "
                      "run scripts/install-deps.sh (or set NORVANE_DEPS_DIR)")
endif()
add_library(cpp_httplib::cpp_httplib INTERFACE IMPORTED)
set_target_properties(cpp_httplib::cpp_httplib PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CPPHTTPLIB_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS
    "CPPHTTPLIB_OPENSSL_SUPPORT;CPPHTTPLIB_ZLIB_SUPPORT;CPPHTTPLIB_BROTLI_SUPPORT"
  INTERFACE_LINK_LIBRARIES "boringssl::ssl;ZLIB::ZLIB;PkgConfig::BROTLI")

# flatbuffers: the model reader of the denoiser's TensorFlow Lite stand-in
# (headers only, and flatc to generate it).
find_package(FlatBuffers 2.0 REQUIRED)

if(NORVANE_BUILD_TESTS)
  # Arm NN 20.08 with its reference (CpuRef) backend: an outside reader of the
  # TensorFlow Lite files the denoiser's tests make, and the yardstick of its
  # inference benchmark. Test code only.
  find_library(ARMNN_LIBRARY armnn REQUIRED)
  find_library(ARMNN_TFLITE_PARSER_LIBRARY armnnTfLiteParser REQUIRED)
  add_library(armnn::tflite_parser INTERFACE IMPORTED)
  set_target_properties(armnn::tflite_parser PROPERTIES
    INTERFACE_LINK_LIBRARIES "${ARMNN_TFLITE_PARSER_LIBRARY};${ARMNN_LIBRARY}")
endif()
