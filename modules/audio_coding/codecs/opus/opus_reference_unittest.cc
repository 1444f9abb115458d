// Checks of the Opus coders against tools written by others: FFmpeg's own
// Opus decoder, Wireshark's Opus dissector, and an LBRR-flag reader written
// in Python from RFC 6716 (range decoder of section 4.1, SILK header bits of
// section 4.2.3).
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/opus/test/ffmpeg_opus_decoder.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"
#include "common_audio/wav_file.h"
#include "test/pcap_tshark.h"
#include "test/audio/opus_lbrr_reader.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Encodes the synthetic speech of opus_test::SpeechLike, or a minute of synthesized talk, and
// holds the output against independent readers or a rate target. EncodeWithOpusEncoder turns an
// EncoderSetting into packets, and SpeechInput caches the input so settings with the same channel
// count and length share one synthesis. The FFmpeg tests decode every packet with both the
// project's decoder and FFmpeg's, require equal per-packet sample counts, and then compare the
// audio through BestSnrDb, which tolerates small misalignment. The tshark, Python and long-run
// tests skip through NORVANE_SKIP_WITHOUT_TOOL when their tools are missing.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One encoder run: EncodeWithOpusEncoder copies the six configuration fields straight into
// AudioEncoderOpusConfig, and `name` only labels traces and printed results. Entries are
// aggregate-initialized by position, so an entry giving seven values keeps ffmpeg_decodes_audio
// true.
struct EncoderSetting {
  const char* name;
  size_t channels;
  int frame_ms;
  int bitrate_bps;
  bool fec;
  bool dtx;
  bool cbr;
  // FFmpeg 5.1's own SILK decoder misreads 40 and 60 ms packets that carry
  // LBRR data (its output there is unrelated to the signal; libopus and
  // the RFC's reader agree on the packets). Such streams are checked for
  // sample counts only.
  bool ffmpeg_decodes_audio = true;
};

// The speech-like input for `channels` and `duration_ms`. Most settings
// encode the same signal, and synthesizing it is seconds of work in the
// sanitizer build, so each one is made once per run.
const std::vector<int16_t>& SpeechInput(size_t channels, int duration_ms) {
  // Keyed by (channels, duration_ms). The map is never deleted, and the returned reference stays
  // valid across later calls because std::map does not move its elements when others are inserted.
  static std::map<std::pair<size_t, int>, std::vector<int16_t>>* const made =
      new std::map<std::pair<size_t, int>, std::vector<int16_t>>();
  std::vector<int16_t>& pcm = (*made)[{channels, duration_ms}];
  // operator[] has just made an empty vector for a new key; a synthesis that comes out empty
  // (duration 0) is redone on every call.
  if (pcm.empty()) pcm = opus_test::SpeechLike(48000, channels, duration_ms);
  return pcm;
}

// Packets the Opus encoder makes of `duration_ms` of speech-like input.
std::vector<std::string> EncodeWithOpusEncoder(const EncoderSetting& s, int duration_ms) {
  AudioEncoderOpusConfig config;
  config.num_channels = s.channels;
  config.frame_size_ms = s.frame_ms;
  config.bitrate_bps = s.bitrate_bps;
  config.fec_enabled = s.fec;
  config.dtx_enabled = s.dtx;
  config.cbr_enabled = s.cbr;
  // Mono encodes in the VoIP application mode, and stereo in the audio mode.
  config.application = s.channels == 1 ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                                       : AudioEncoderOpusConfig::ApplicationMode::kAudio;
  std::unique_ptr<AudioEncoder> encoder = AudioEncoderOpus::MakeAudioEncoder(config, 111);
  EXPECT_NE(nullptr, encoder);
  std::vector<std::string> packets;
  // A failed creation is already reported by the EXPECT_NE above; callers then get an empty list,
  // which the FFmpeg test asserts against.
  if (!encoder) return packets;
  // 20 % expected loss: libopus spends bits on LBRR data at these rates.
  if (s.fec) encoder->OnReceivedUplinkPacketLossFraction(0.25f);
  const std::vector<int16_t>& pcm = SpeechInput(s.channels, duration_ms);
  // Each Encode call takes 10 ms at 48 kHz, interleaved. With longer frames, calls that produce no
  // packet are filtered by the encoded_bytes check below.
  const size_t block = 480 * s.channels;
  rtc::Buffer out;
  // A trailing partial block is dropped. For example, 3000 ms mono is 144000 samples, which gives
  // exactly 300 calls.
  for (size_t i = 0; i + block <= pcm.size(); i += block) {
    out.Clear();
    const AudioEncoder::EncodedInfo info = encoder->Encode(
        static_cast<uint32_t>(i / s.channels), absl::MakeConstSpan(pcm.data() + i, block), &out);
    if (info.encoded_bytes > 0) {
      packets.emplace_back(reinterpret_cast<const char*>(out.data()), out.size());
    }
  }
  return packets;
}

// The highest SNR of `test` against `reference` over small shifts either way
// (FFmpeg resamples SILK's output with its own filters).
double BestSnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                 size_t channels) {
  // Floor returned if every shift gives a lower SNR.
  double best = -100.0;
  // Shifts move by whole interleaved frames so channels stay aligned. 64 frames at 48 kHz is about
  // 1.3 ms, so stereo tries 0, 2, ..., 128 samples.
  const size_t max_shift = 64 * channels;
  for (size_t shift = 0; shift <= max_shift; shift += channels) {
    best = std::max(best, opus_test::SnrDb(reference, test, shift));
    // SnrDb reads its second argument from `shift` onward. Swapping the arguments therefore covers
    // `test` leading as well as lagging, with `test` as the signal power in that direction.
    best = std::max(best, opus_test::SnrDb(test, reference, shift));
  }
  return best;
}

// Entries with a fourth boolean set ffmpeg_decodes_audio to false, so only the 40 and 60 ms FEC
// settings skip the SNR check.
const EncoderSetting kSettings[] = {
    {"mono 20 ms 32k", 1, 20, 32000, false, false, false},
    {"mono 10 ms 16k", 1, 10, 16000, false, false, false},
    {"mono 40 ms 24k fec", 1, 40, 24000, true, false, false, false},
    {"mono 60 ms 32k fec", 1, 60, 32000, true, false, false, false},
    {"mono 60 ms 12k", 1, 60, 12000, false, false, false},
    {"mono 120 ms 32k", 1, 120, 32000, false, false, false},
    {"mono 20 ms 32k fec dtx", 1, 20, 32000, true, true, false},
    {"stereo 20 ms 64k", 2, 20, 64000, false, false, false},
    {"stereo 20 ms 96k cbr", 2, 20, 96000, false, false, true},
};

// For each setting, 3 s of input is decoded packet by packet by both decoders. Every packet must
// yield PacketDuration samples per channel from each decoder before the total lengths and then the
// SNR are compared.
TEST(OpusReferenceTest, FfmpegDecodesEveryPacketLikeLibopus) {
  for (const EncoderSetting& s : kSettings) {
    SCOPED_TRACE(s.name);
    const std::vector<std::string> packets = EncodeWithOpusEncoder(s, 3000);
    ASSERT_FALSE(packets.empty());
    opus_test::FfmpegOpusDecoder reference(s.channels);
    ASSERT_TRUE(reference.ok()) << "libavcodec has no native Opus decoder";
    AudioDecoderOpusImpl decoder(s.channels);
    std::vector<int16_t> ours;
    std::vector<int16_t> theirs;
    // 5760 samples per channel is 120 ms at 48 kHz, the longest packet among kSettings.
    std::vector<int16_t> out(5760 * s.channels);
    for (const std::string& packet : packets) {
      const int duration = decoder.PacketDuration(Bytes(packet), packet.size());
      AudioDecoder::SpeechType type;
      // The length argument is in bytes, so it is twice the int16 count.
      const int decoded = decoder.Decode(Bytes(packet), packet.size(), 48000, out.size() * 2,
                                         out.data(), &type);
      // Decode returns interleaved samples, so a 20 ms stereo packet gives 960 * 2 = 1920.
      ASSERT_EQ(duration * static_cast<int>(s.channels), decoded);
      ours.insert(ours.end(), out.begin(), out.begin() + decoded);
      // FFmpeg's Decode returns samples per channel and appends to `theirs` itself.
      ASSERT_EQ(duration, reference.Decode(packet, &theirs)) << "packet of " << packet.size();
    }
    ASSERT_EQ(ours.size(), theirs.size());
    // Settings excluded from the audio comparison still passed the length checks above.
    if (!s.ffmpeg_decodes_audio) continue;
    const double snr = BestSnrDb(ours, theirs, s.channels);
    RecordProperty(std::string("snr_db ") + s.name, std::to_string(snr));
    printf("%s: FFmpeg against libopus %.1f dB\n", s.name, snr);
    EXPECT_GE(snr, 30.0);
  }
}

// Six channels in four streams, two of them coupled. The same mapping goes to the encoder, to the
// project's decoder and, through an OpusHead, to FFmpeg.
TEST(OpusReferenceTest, FfmpegDecodesTheSixChannelStreamLikeLibopus) {
  const std::vector<uint8_t> mapping = {0, 4, 1, 2, 3, 5};
  AudioEncoderMultiChannelOpusConfig config;
  config.num_channels = 6;
  config.application = AudioEncoderMultiChannelOpusConfig::ApplicationMode::kAudio;
  config.bitrate_bps = 192000;
  config.num_streams = 4;
  config.coupled_streams = 2;
  config.channel_mapping.assign(mapping.begin(), mapping.end());
  std::unique_ptr<AudioEncoder> encoder = AudioEncoderMultiChannelOpus::MakeAudioEncoder(config, 1);
  AudioDecoderMultiChannelOpusConfig decoder_config{6, 4, 2, config.channel_mapping};
  std::unique_ptr<AudioDecoder> decoder =
      AudioDecoderMultiChannelOpus::MakeAudioDecoder(decoder_config, absl::nullopt);
  ASSERT_TRUE(encoder && decoder);
  opus_test::FfmpegOpusDecoder reference(6, 4, 2, mapping);
  ASSERT_TRUE(reference.ok());

  const std::vector<int16_t> pcm = opus_test::SpeechLike(48000, 6, 2000);
  std::vector<int16_t> ours;
  std::vector<int16_t> theirs;
  std::vector<int16_t> out(5760 * 6);
  rtc::Buffer packet;
  // 2880 interleaved samples is 480 frames of six channels, or 10 ms. Every call uses timestamp 0.
  for (size_t i = 0; i + 2880 <= pcm.size(); i += 2880) {
    packet.Clear();
    encoder->Encode(0, absl::MakeConstSpan(pcm.data() + i, 2880), &packet);
    // Calls that produce no packet are skipped without decoding.
    if (packet.size() == 0) continue;
    const std::string bytes(reinterpret_cast<const char*>(packet.data()), packet.size());
    const int duration = decoder->PacketDuration(packet.data(), packet.size());
    AudioDecoder::SpeechType type;
    const int decoded = decoder->Decode(packet.data(), packet.size(), 48000, out.size() * 2,
                                        out.data(), &type);
    ASSERT_EQ(duration * 6, decoded);
    ours.insert(ours.end(), out.begin(), out.begin() + decoded);
    ASSERT_EQ(duration, reference.Decode(bytes, &theirs));
  }
  ASSERT_EQ(ours.size(), theirs.size());
  // FFmpeg orders the channels of mapping family 1 its own way: match each
  // of ours with the FFmpeg channel closest to it.
  const size_t frames = ours.size() / 6;
  // Copies channel `ch` out of a six-channel interleaved vector.
  auto channel = [frames](const std::vector<int16_t>& v, size_t ch) {
    std::vector<int16_t> c(frames);
    for (size_t i = 0; i < frames; ++i) c[i] = v[i * 6 + ch];
    return c;
  };
  for (size_t ch = 0; ch < 6; ++ch) {
    double best = -100.0;
    for (size_t other = 0; other < 6; ++other) {
      // Takes the best match over all six FFmpeg channels. Nothing stops two of ours from matching
      // the same FFmpeg channel.
      best = std::max(best, BestSnrDb(channel(ours, ch), channel(theirs, other), 1));
    }
    printf("6-channel stream, channel %zu: FFmpeg against libopus %.1f dB\n", ch, best);
    EXPECT_GE(best, 30.0) << "channel " << ch;
  }
}

// RFC 6716 table 2: the frame length of a TOC configuration.
double FrameMsOfConfig(int config) {
  // Configs below 12 cycle through kSilk, 12 to 15 through kHybrid, and the rest through kCelt.
  // For example, config 9 gives kSilk[1] = 20 ms, and config 29 gives kCelt[1] = 5 ms.
  static const double kSilk[] = {10, 20, 40, 60};
  static const double kHybrid[] = {10, 20};
  static const double kCelt[] = {2.5, 5, 10, 20};
  if (config < 12) return kSilk[config % 4];
  if (config < 16) return kHybrid[config % 2];
  return kCelt[config % 4];
}

// Each case's 600 ms of packets is wrapped in RTP and UDP and written to a pcap. tshark's reading
// of every datagram must then match the packet's own TOC byte and the case's channel count and
// frame count.
TEST(OpusReferenceTest, WiresharkReadsTheTocTheSettingsAskFor) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  }
  struct Case {
    EncoderSetting setting;
    int frames_per_packet;  // expected frame count, 0 for code 0
  };
  const Case cases[] = {
      {{"mono 20 ms", 1, 20, 32000, false, false, false}, 1},
      {{"stereo 20 ms", 2, 20, 64000, false, false, false}, 1},
      {{"mono 40 ms", 1, 40, 32000, false, false, false}, 2},
      {{"mono 60 ms", 1, 60, 32000, false, false, false}, 3},
  };
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.name);
    const std::vector<std::string> packets = EncodeWithOpusEncoder(c.setting, 600);
    std::vector<std::string> datagrams;
    // Sequence numbers start at 1 and go into header bytes 2 and 3, high byte first.
    uint16_t seq = 1;
    for (const std::string& packet : packets) {
      // A minimal RTP header: version 2, payload type 111.
      std::string rtp = {'\x80', '\x6f', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xff),
                         0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
      ++seq;
      datagrams.push_back(rtp + packet);
    }
    const std::string pcap =
        dir.WriteFile(std::string("opus") + std::to_string(seq) + ".pcap",
                      test::MakeUdpPcap(datagrams, 40000, 5004));
    // The decode-as rules make tshark read UDP port 5004 as RTP and payload type 111 as Opus. It
    // returns one row per datagram with the four requested fields.
    const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
        tshark, pcap, "udp.port==5004,rtp -d rtp.pt==111,opus",
        {"opus.TOC.config", "opus.TOC.s", "opus.TOC.c", "opus.FC.m"});
    // A missing or extra row means tshark lost or split datagrams, and the per-index checks below
    // would misalign.
    ASSERT_EQ(packets.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint8_t toc = static_cast<uint8_t>(packets[i][0]);
      // The config is the top five bits of the TOC byte.
      ASSERT_EQ(std::to_string(toc >> 3), frames[i].Value("opus.TOC.config")) << i;
      const std::string stereo = frames[i].Value("opus.TOC.s");
      // The stereo flag is accepted as either "1" or "True".
      EXPECT_EQ(c.setting.channels == 2, stereo == "1" || stereo == "True") << stereo;
      // 20 ms packets are single frames (code 0); longer ones hold 20 ms
      // frames (codes 1 to 3 with their frame count).
      const int code = std::stoi(frames[i].Value("opus.TOC.c"));
      // Code 0 means one frame, and codes 1 and 2 always mean two. Code 3 carries its count in
      // opus.FC.m, so a 60 ms packet must be code 3 with m = 3.
      int frame_count = code == 0 ? 1 : code == 3 ? std::stoi(frames[i].Value("opus.FC.m")) : 2;
      EXPECT_EQ(c.frames_per_packet, frame_count);
      // The frames inside are 20 ms long whatever the packet length.
      const int config = toc >> 3;
      EXPECT_EQ(20.0, FrameMsOfConfig(config)) << "config " << config;
    }
  }
}


// Encodes 1 s in twelve settings (FEC on or off, 20/40/60 ms, mono or stereo) and sends the script
// one hex line per packet. The script must print one digit per packet, matching
// VrtcOpus_PacketHasFec, followed by a single newline.
TEST(OpusReferenceTest, FecFlagMatchesAnRfcLbrrReader) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  std::vector<std::string> packets;
  for (bool fec : {true, false}) {
    for (int frame_ms : {20, 40, 60}) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        const EncoderSetting s = {"", channels, frame_ms, 32000, fec, false, false};
        const std::vector<std::string> p = EncodeWithOpusEncoder(s, 1000);
        packets.insert(packets.end(), p.begin(), p.end());
      }
    }
  }
  std::string input;
  std::string expected;
  static const char kHex[] = "0123456789abcdef";
  for (const std::string& packet : packets) {
    for (unsigned char c : packet) {
      // Lowercase hex, high nibble first, so byte 0xA5 becomes "a5".
      input += kHex[c >> 4];
      input += kHex[c & 15];
    }
    input += '\n';
    expected += VrtcOpus_PacketHasFec(Bytes(packet), packet.size()) == 1 ? '1' : '0';
  }
  const test::CommandResult result = test::RunPythonScript(test::kOpusLbrrReaderPy, input);
  ASSERT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(expected + "\n", result.output);
  // Both outcomes must occur, so a reader and a library that both always answer the same cannot
  // pass.
  EXPECT_NE(std::string::npos, expected.find('1'));
  EXPECT_NE(std::string::npos, expected.find('0'));
}

// Builds a minute of talk with the fixture script, then encodes it in 10 ms calls at 32 kbit/s,
// with variable and constant rate. It checks the average rate overall and over packets loud enough
// to count as talk.
TEST(OpusReferenceTest, LongRunOfSpeechAveragesTheTargetRate) {
  for (const char* tool : {"espeak-ng", "sox"}) {
    if (test::FindTool(tool).empty()) {
      NORVANE_SKIP_WITHOUT_TOOL(tool << " is not installed (scripts/install-deps.sh)");
    }
  }
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  // Two synthetic talkers (espeak-ng) from the project's audio fixture kit,
  // repeated to 60 s.
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const test::CommandResult made =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_AUDIO_FIXTURES_SCRIPT) +
                       " " + test::ShellQuoted(dir.path()) + " 2>&1");
  ASSERT_EQ(0, made.exit_status) << made.output;
  WavReader reader(dir.path() + "/talkers_48000.wav");
  ASSERT_EQ(48000, reader.sample_rate());
  ASSERT_EQ(1u, reader.num_channels());
  std::vector<int16_t> talk(reader.num_samples());
  // Keeps only the samples actually read.
  talk.resize(reader.ReadSamples(talk.size(), talk.data()));
  // At least one second of audio is required, since the loop below repeats it.
  ASSERT_GT(talk.size(), 48000u);

  for (bool cbr : {false, true}) {
    SCOPED_TRACE(cbr ? "constant rate" : "variable rate");
    AudioEncoderOpusConfig config;
    config.bitrate_bps = 32000;
    config.cbr_enabled = cbr;
    std::unique_ptr<AudioEncoder> encoder = AudioEncoderOpus::MakeAudioEncoder(config, 111);
    ASSERT_NE(nullptr, encoder);
    size_t bytes = 0;
    size_t active_bytes = 0;
    size_t active_packets = 0;
    rtc::Buffer out;
    std::vector<int16_t> block(480);
    double packet_energy = 0.0;
    // 6000 calls of 480 samples is 60 s at 48 kHz. The index wraps modulo talk.size() to repeat
    // the fixture.
    for (size_t n = 0; n < 6000; ++n) {
      for (size_t i = 0; i < 480; ++i) {
        block[i] = talk[(n * 480 + i) % talk.size()];
        packet_energy += static_cast<double>(block[i]) * block[i];
      }
      out.Clear();
      const size_t written =
          encoder->Encode(static_cast<uint32_t>(n * 480), block, &out).encoded_bytes;
      // Every second call is counted as ending a 20 ms packet. Energy is therefore averaged over
      // 960 samples, and the active rate assumes 50 packets per second.
      if (n % 2 == 1) {
        bytes += written;
        // Packets of talk (not the pauses between sentences: about -50 dBFS).
        if (packet_energy / 960 > 100.0 * 100.0) {
          active_bytes += written;
          ++active_packets;
        }
        packet_energy = 0.0;
      }
    }
    const double bps = bytes * 8.0 / 60.0;
    // Mean bytes per active packet, times 8 bits and 50 packets per second. For example, 80 bytes
    // per packet gives 32000 bit/s.
    const double active_bps = active_bytes * 8.0 * 50 / active_packets;
    printf("60 s of speech at 32000 bit/s (%s): %.0f bit/s overall, %.0f while talking\n",
           cbr ? "CBR" : "VBR", bps, active_bps);
    // The variable rate saves on the pauses; while talking it keeps to the
    // target.
    EXPECT_NEAR(32000.0, active_bps, 3200.0);
    if (cbr) {
      EXPECT_NEAR(32000.0, bps, 320.0);
    }
  }
}

}  // namespace
}  // namespace vrtc
