/*
 * Defines the special members of the receive stream's Stats and Config as defaults, so copying,
 * assigning and destroying either record goes member by member, including its strings, maps and
 * reference-counted pointers.
 */
#include "call/audio_receive_stream.h"

#include "api/rtp_receiver_interface.h"

namespace vrtc {

AudioReceiveStream::Stats::Stats() = default;
AudioReceiveStream::Stats::Stats(const Stats&) = default;
AudioReceiveStream::Stats& AudioReceiveStream::Stats::operator=(const Stats&) = default;
AudioReceiveStream::Stats::~Stats() = default;

AudioReceiveStream::Config::Config() = default;
AudioReceiveStream::Config::Config(const Config&) = default;
AudioReceiveStream::Config& AudioReceiveStream::Config::operator=(const Config&) = default;
AudioReceiveStream::Config::~Config() = default;


}  // namespace vrtc
