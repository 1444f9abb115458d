// Hand-written audio sections, read by the peer connection's SDP reader,
// drive a sending and a receiving voice channel: Opus with its RFC 7587
// format parameters, telephone-event at several rates (RFC 4733), RTX, and
// the client-to-mixer audio level extension (RFC 6464).
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "api/jsep.h"
#include "gtest/gtest.h"
#include "media/engine/test/fake_audio_codec_factories.h"
#include "media/engine/test/fake_voice_call.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "media/engine/vrtc_voice_stream_holders.h"
#include "pc/session_description.h"
#include "rtc_base/ref_counted_object.h"

namespace rtcmedia {
namespace {

// One bundled audio section. It offers Opus at 111, RTX at 96 for 111, and telephone-event at 8,
// 16 and 48 kHz on 126, 113 and 110. It maps the audio-level extension to id 1 and mid to id 3.
// SSRC 1111 is the primary with 2222 as its FID partner, both in stream-a.
constexpr char kOffer[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 96 126 113 110\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:someufrag\r\n"
    "a=ice-pwd:somepasswordthatislongenough\r\n"
    "a=fingerprint:sha-256 "
    "19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:9F:04:A9:0E:05:E9:26:33:E8:70:88:A2\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=sendrecv\r\n"
    "a=msid:stream-a track-a\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1;maxaveragebitrate=40000;stereo=0\r\n"
    "a=rtpmap:96 rtx/48000\r\n"
    "a=fmtp:96 apt=111\r\n"
    "a=rtpmap:126 telephone-event/8000\r\n"
    "a=fmtp:126 0-15\r\n"
    "a=rtpmap:113 telephone-event/16000\r\n"
    "a=rtpmap:110 telephone-event/48000\r\n"
    "a=ssrc-group:FID 1111 2222\r\n"
    "a=ssrc:1111 cname:peer-a\r\n"
    "a=ssrc:1111 msid:stream-a track-a\r\n"
    "a=ssrc:2222 cname:peer-a\r\n"
    "a=ssrc:2222 msid:stream-a track-a\r\n";

// One engine whose fake factories know only Opus. Sender and receiver each get their own
// FakeVoiceCall, so the streams each one makes can be looked up separately.
class VoiceSdpTest : public ::testing::Test {
 protected:
  VoiceSdpTest() {
    std::vector<vrtc::AudioCodecSpec> specs = {OpusSpec()};
    engine_ = std::make_unique<VrtcVoiceEngine>(
        nullptr, nullptr, new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
        new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, nullptr,
        VoiceEngineSettings());
    sender_.reset(engine_->CreateMediaChannel(&send_call_, MediaConfig(), AudioOptions(), {}));
    receiver_.reset(engine_->CreateMediaChannel(&recv_call_, MediaConfig(), AudioOptions(), {}));
  }
  // The channels are released first, while the engine and the calls they made streams in still
  // exist.
  ~VoiceSdpTest() override {
    sender_.reset();
    receiver_.reset();
  }

  // Parses sdp as an offer and returns its first audio content, or null. description_ owns the
  // result, so the pointer stays valid until the next ReadAudio or the end of the fixture. A parse
  // failure records the error's line and text.
  const AudioContentDescription* ReadAudio(const std::string& sdp) {
    vrtc::SdpParseError error;
    description_ = vrtc::CreateSessionDescription(vrtc::SdpType::kOffer, sdp, &error);
    EXPECT_TRUE(description_) << error.line << ": " << error.description;
    if (!description_) return nullptr;
    for (const ContentInfo& content : description_->description()->contents()) {
      if (content.media_description()->AsAudio()) return content.media_description()->AsAudio();
    }
    return nullptr;
  }

  FakeVoiceCall send_call_, recv_call_;
  std::unique_ptr<VrtcVoiceEngine> engine_;
  std::unique_ptr<VrtcVoiceMediaChannel> sender_, receiver_;
  std::unique_ptr<vrtc::SessionDescriptionInterface> description_;
};

TEST_F(VoiceSdpTest, OfferDrivesBothChannels) {
  const AudioContentDescription* audio = ReadAudio(kOffer);
  ASSERT_NE(nullptr, audio);

  AudioSendParameters send_params;
  send_params.codecs = audio->GetCodecs();
  send_params.extensions = audio->GetHeaderExtensions();
  // The mid is set by hand, not taken from the offer.
  send_params.mid = "0";
  ASSERT_TRUE(sender_->SetSendParameters(send_params));
  ASSERT_TRUE(sender_->send_codec_spec());
  const vrtc::AudioSendStream::Config::SendCodecSpec& spec = *sender_->send_codec_spec();
  EXPECT_EQ(111, spec.payload_type);
  EXPECT_EQ("opus", spec.format.name);
  // Two channels come from the rtpmap's /2, even though the fmtp says stereo=0.
  EXPECT_EQ(2u, spec.format.num_channels);
  EXPECT_EQ("1", spec.format.parameters.at("useinbandfec"));
  EXPECT_EQ("10", spec.format.parameters.at("minptime"));
  // Opus allows no comfort noise: the lowest-rate telephone-event is used.
  EXPECT_EQ(126, sender_->dtmf_payload_type().value_or(-1));
  EXPECT_EQ(8000, sender_->dtmf_payload_freq());
  // Built from the RTX rtpmap at 96 and its apt=111.
  EXPECT_EQ((std::map<int, int>{{96, 111}}), sender_->rtx_payload_types());
  // Both extmap lines are kept: audio level and mid.
  ASSERT_EQ(2u, sender_->send_rtp_extensions().size());
  EXPECT_EQ("0", sender_->mid());

  StreamParams local;
  // A local SSRC that differs from the remote ones in the offer.
  local.ssrcs = {3333};
  local.cname = "peer-b";
  ASSERT_TRUE(sender_->AddSendStream(local));
  // The send stream inherits the mid, the extensions and the codec set on the channel before it
  // was added.
  FakeVoiceSendStream* send_stream = send_call_.SendStream(3333);
  ASSERT_NE(nullptr, send_stream);
  EXPECT_EQ("0", send_stream->config.rtp.mid);
  EXPECT_EQ(2u, send_stream->config.rtp.extensions.size());
  EXPECT_EQ(111, send_stream->config.send_codec_spec->payload_type);

  AudioRecvParameters recv_params;
  recv_params.codecs = audio->GetCodecs();
  recv_params.extensions = audio->GetHeaderExtensions();
  ASSERT_TRUE(receiver_->SetRecvParameters(recv_params));
  // One decoder per payload type on the m-line: 111, 96, 126, 113 and 110.
  EXPECT_EQ(5u, receiver_->decoder_map().size());
  EXPECT_EQ("opus", receiver_->decoder_map().at(111).name);
  EXPECT_EQ(16000, receiver_->decoder_map().at(113).clockrate_hz);
  const vrtc::RtpExtension* level =
      vrtc::RtpExtension::FindByUri(receiver_->recv_rtp_extensions(),
                                    vrtc::RtpExtension::kAudioLevelUri);
  ASSERT_NE(nullptr, level);
  // The id comes from the offer's extmap:1 line.
  EXPECT_EQ(1, level->id);

  // The ssrc lines yield one stream: 1111 is its primary, 2222 from the FID group is its RTX SSRC,
  // and the msid stream id becomes the sync group.
  ASSERT_EQ(1u, audio->GetStreams().size());
  ASSERT_TRUE(receiver_->AddRecvStream(audio->GetStreams()[0]));
  FakeVoiceReceiveStream* recv_stream = recv_call_.ReceiveStream(1111);
  ASSERT_NE(nullptr, recv_stream);
  EXPECT_EQ(2222u, recv_stream->config.rtp.rtx_ssrc);
  EXPECT_EQ("stream-a", recv_stream->config.sync_group);
  // The receive stream takes the decoders and extensions set on the channel before it was added.
  EXPECT_EQ(5u, recv_stream->config.decoder_map.size());
  EXPECT_NE(nullptr, vrtc::RtpExtension::FindByUri(recv_stream->config.rtp.extensions,
                                                   vrtc::RtpExtension::kAudioLevelUri));
}

TEST_F(VoiceSdpTest, TelephoneEventMatchingAComfortNoiseCodecsRate) {
  // The Opus and RTX lines give way to a 16 kHz codec that allows comfort
  // noise: it takes the 16 kHz event type.
  std::string sdp;
  // The offer is rebuilt line by line. Every line for payload types 111 or 96 is dropped; the
  // ssrc:1111 lines stay because ":111 " needs a space right after 111. The m-line is replaced
  // with one that lists 100 first, followed by its rtpmap.
  for (const std::string& line :
       std::vector<std::string>(absl::StrSplit(kOffer, "\r\n", absl::SkipEmpty()))) {
    if (line.find(":111 ") != std::string::npos || line.find(":96 ") != std::string::npos) continue;
    // rfind from position 0 is a prefix test.
    if (line.rfind("m=audio", 0) == 0) {
      sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 100 126 113 110\r\na=rtpmap:100 wb/16000\r\n";
      continue;
    }
    sdp += line + "\r\n";
  }
  const AudioContentDescription* audio = ReadAudio(sdp);
  ASSERT_NE(nullptr, audio);
  // A separate engine whose factories know only wb at 16 kHz mono, so 100 is the only sendable
  // codec.
  std::vector<vrtc::AudioCodecSpec> specs = {
      {vrtc::SdpAudioFormat("wb", 16000, 1), vrtc::AudioCodecInfo(16000, 1, 32000)}};
  VrtcVoiceEngine engine(nullptr, nullptr, new rtc::RefCountedObject<FakeAudioEncoderFactory>(specs),
                         new rtc::RefCountedObject<FakeAudioDecoderFactory>(specs), nullptr, nullptr,
                         VoiceEngineSettings());
  FakeVoiceCall call;
  std::unique_ptr<VrtcVoiceMediaChannel> channel(
      engine.CreateMediaChannel(&call, MediaConfig(), AudioOptions(), {}));
  AudioSendParameters params;
  params.codecs = audio->GetCodecs();
  ASSERT_TRUE(channel->SetSendParameters(params));
  ASSERT_TRUE(channel->send_codec_spec());
  EXPECT_EQ(100, channel->send_codec_spec()->payload_type);
  // Example: of the event rates 8000, 16000 and 48000, the one equal to the codec's 16000 is
  // chosen, so payload type 113 wins over 126.
  EXPECT_EQ(113, channel->dtmf_payload_type().value_or(-1));
  EXPECT_EQ(16000, channel->dtmf_payload_freq());
  channel.reset();
}

}  // namespace
}  // namespace rtcmedia
