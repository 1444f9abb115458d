// The encoded-Opus push's path through a real media stack: the real factory
// behind its proxy, its channel manager, voice engine and audio state, and a
// connected connection's sending audio stream, which packetises the pushed
// bytes as they are (the device captures nothing here, so every packet the
// sender counts is a pushed one).
#include "vexo_native/VexoEngine/VEngine/opus_send_chain.h"

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "call/call_factory.h"
#include "gtest/gtest.h"
#include "media/engine/create_media_engine.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "test/audio/test_audio_device.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"

namespace VexoEngine {
namespace {

// The sum of `member` over the report's entries of `type`.
int64_t Sum(vrtc::test::TestPeer* peer, const std::string& type, const std::string& member) {
  const std::string json = peer->StatsJson();
  EXPECT_FALSE(json.empty()) << "no statistics report";
  const nlohmann::json stats = nlohmann::json::parse(json, nullptr, false);
  int64_t sum = 0;
  if (!stats.is_array()) return 0;
  for (const auto& entry : stats) {
    if (entry.value("type", "") == type && entry.contains(member) && entry[member].is_number()) {
      sum += entry[member].get<int64_t>();
    }
  }
  return sum;
}

// A context wrapper that only hands out a given factory (or none).
class FactoryOnlyWrapper : public IRtcContextWrapper {
 public:
  explicit FactoryOnlyWrapper(rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory)
      : factory_(std::move(factory)) {}
  bool initialize() override { return true; }
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> getPeerConnectionFactory() override {
    return factory_;
  }
  void renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface>, JavaViewRef, const std::string&) override {}
  void renderVideoSource(rtc::scoped_refptr<vrtc::VideoTrackSourceInterface>, JavaViewRef,
                         const std::string&) override {}
  void setFirstVideoFrameCallback(FirstVideoFrameCallback) override {}
  rtc::scoped_refptr<vrtc::AudioDeviceModule> getAudioDeviceModule() override { return nullptr; }
  void cleanSendBuffer(float) override {}
  IRoomAudioFrameForwarder* getAudioFrameObserver() override { return nullptr; }
  void setPlatformContext(std::shared_ptr<vexo::PlatformContext>) override {}
  void setPublishEncodedVideo(bool) override {}
  void setEnableCustomAudioCapture(bool) override {}
  rtc::scoped_refptr<vrtc::VideoTrackInterface> createVideoTrack(const std::string&,
                                                                 vrtc::VideoTrackSourceInterface*) override {
    return nullptr;
  }
  rtc::scoped_refptr<vrtc::AudioSourceInterface> createAudioSource() override { return nullptr; }
  rtc::scoped_refptr<vrtc::AudioTrackInterface> createAudioTrack(const std::string&,
                                                                 vrtc::AudioSourceInterface*) override {
    return nullptr;
  }
  void releasePeerConnectionFactory() override {}

 private:
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory_;
};

struct RealAudioFactory {
  RealAudioFactory()
      : adm(::test::TestAudioDeviceModule::Create(nullptr, nullptr)),
        encoders(vrtc::CreateBuiltinAudioEncoderFactory()),
        decoders(vrtc::CreateBuiltinAudioDecoderFactory()),
        threads([this](rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling) {
          vrtc::PeerConnectionFactoryMakers makers;
          makers.create_call_factory = [] { return std::unique_ptr<vrtc::CallFactoryInterface>(new vrtc::CallFactory()); };
          makers.create_media_engine = [](rtcmedia::MediaEngineDependencies media) {
            return std::unique_ptr<rtcmedia::MediaEngineInterface>(rtcmedia::CreateMediaEngine(std::move(media)));
          };
          return vrtc::CreatePeerConnectionFactory(network, worker, signaling, adm.get(), encoders.get(),
                                                   decoders.get(), nullptr, nullptr, nullptr, nullptr, makers);
        }) {}

  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm;
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoders;
  rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoders;
  vrtc::test::TestFactory threads;
};

TEST(OpusSendChainTest, NoFactoryIsTheFirstMissingLink) {
  FactoryOnlyWrapper wrapper(nullptr);
  EXPECT_EQ(FindOpusSendingStreams(&wrapper).missing, OpusSendLinks::kNoFactory);
}

TEST(OpusSendChainTest, PushedFramesLeaveThroughTheSendingAudioStream) {
  RealAudioFactory sender, receiver;
  ASSERT_TRUE(sender.threads.factory());
  ASSERT_TRUE(receiver.threads.factory());
  vrtc::PeerConnectionFactoryInterface* factory = sender.threads.factory();
  FactoryOnlyWrapper wrapper{rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface>(factory)};

  // A factory with no call yet: the whole path is there, no stream sends.
  OpusSendLinks links = FindOpusSendingStreams(&wrapper);
  EXPECT_EQ(links.missing, OpusSendLinks::kComplete);
  EXPECT_TRUE(links.streams.empty());

  vrtc::test::TestPeer a(&sender.threads), b(&receiver.threads);
  ASSERT_TRUE(a.pc() && b.pc());
  rtc::scoped_refptr<vrtc::AudioSourceInterface> source = factory->CreateAudioSource(rtcmedia::AudioOptions());
  rtc::scoped_refptr<vrtc::AudioTrackInterface> track = factory->CreateAudioTrack("pushed", source.get());
  vrtc::RtpTransceiverInit init;
  init.stream_ids = {"call"};
  ASSERT_TRUE(a.pc()->AddTransceiver(track, init).ok());
  ASSERT_TRUE(vrtc::test::Negotiate(&a, &b).ok());
  ASSERT_TRUE(::test::WaitUntil([&] { return a.observer.gathering_complete() && b.observer.gathering_complete(); },
                                ::test::kLongWaitMs));
  ASSERT_TRUE(vrtc::test::TrickleCandidates(&a, &b));
  ASSERT_TRUE(::test::WaitUntil([&] { return a.observer.ice_connected() && b.observer.ice_connected(); },
                                ::test::kLongWaitMs));

  ASSERT_TRUE(::test::WaitUntil([&] { return !FindOpusSendingStreams(&wrapper).streams.empty(); },
                                ::test::kLongWaitMs));
  // Packets go out once DTLS has keyed SRTP: push until the sender counts
  // some. (The far side's report has no inbound entry to check here: a
  // receive stream is reported once its packets name the sending peer in
  // their first CSRC, which the media server adds and a direct connection
  // does not; the engine end-to-end test checks it through the relay.)
  const std::vector<uint8_t> opus = {0x78, 0x01, 0x02, 0x03, 0x04, 0x05};
  int pushed = 0;
  EXPECT_TRUE(::test::WaitUntil(
      [&] {
        for (int i = 0; i < 5; ++i, ++pushed) {
          vrtc::AudioEncoder::EncodedInfo info;
          info.encoded_bytes = opus.size();
          info.encoded_samples = 960;
          info.encoded_sample_rate_hz = 48000;
          info.speech = true;
          for (auto& send : FindOpusSendingStreams(&wrapper).streams) send(opus.data(), opus.size(), info);
        }
        return Sum(&a, "outbound-rtp", "packetsSent") > 0;
      },
      ::test::kLongWaitMs));
  // Nothing but the pushed frames is sent: the device captures nothing.
  EXPECT_LE(Sum(&a, "outbound-rtp", "packetsSent"), pushed);
}

}  // namespace
}  // namespace VexoEngine
