// The audio engine library as an Android application would use it, in a
// call between two real peer connections: this program hosts a JVM
// (-Xcheck:jni, the test-only org/vrtc/audio classes and the android.*
// stand-ins), loads the engine through the application's class loader (the
// VM runs its JNI_OnLoad) and drives it through its flat functions only.
// The engine records a 5 s chirp (100 Hz to 7 kHz, ffmpeg) from the Java
// record, processes it and hands 16 kHz capture to its client callback,
// which feeds peer A's application-fed device. A sends Opus to B over
// 127.0.0.1; B runs with "rtc_netEq_v1_enable" on, so its jitter buffer is
// the engine library's, served through the SDK's bridge. What B's device
// renders goes through a ring to the engine's playout callback (held there
// until the whole chirp was captured, so the engine's echo canceller does
// not take it for echo of the capture) and leaves by the Java track. numpy aligns the track's audio with the chirp in
// 100 ms windows.
//
// The flat functions expose no encoder, so a replay leg follows each call:
// the engine's Opus encoder (opus_rtpdump_encoder) turns the processed
// capture into an rtpdump, which is replayed into the SDK's bridge to the
// engine's jitter buffer (the path B's receive channel uses; a peer
// connection takes no replayed RTP, its transport is keyed by DTLS-SRTP)
// with the same seeded loss, 10 ms pulls interleaved with arrivals by the
// recorded packet times; numpy holds the result, against the chirp, to the
// same floors.
//
// Usage: engine_jvm_peer_call_host <libovelo_engine.so> <classes dir> <opus_rtpdump_encoder>
//                                  [gtest flags]
#include <dlfcn.h>
#include <jni.h>
#include <limits.h>
#include <string.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/rtp_headers.h"
#include "gtest/gtest.h"
#include "media/engine/test/chirp_correlation.h"
#include "modules/audio_coding/neteq/neteq.h"
#include "pc/peer_connection_audio_peers_for_testing.h"
#include "pc/peer_connection_media_call_for_testing.h"
#include "rtc_base/rtpdump_format.h"
#include "rtc_base/vexo_global_config.h"
#include "sdk/ovelo/engine/include/ovelo_engine_interface.h"
#include "system_wrappers/include/clock.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"
#include "test/jvm_host.h"

namespace {

JavaVM* g_jvm = nullptr;
std::string g_engine_path;
std::string g_opus_rtpdump_encoder;

constexpr int kChirpRate = 48000;
constexpr int kClientRate = 16000;
constexpr size_t kClientFrame = kClientRate / 100;

// 16 kHz mono between an engine callback and a test device thread. The
// reading side waits for 40 ms before it starts (and again after running
// dry), so two independently paced threads do not tear the audio.
class PcmRing {
 public:
  explicit PcmRing(size_t capacity = kClientRate) : capacity_(capacity) {}

  void Write(const int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < count; ++i) energy_ += static_cast<double>(samples[i]) * samples[i];
    written_ += count;
    samples_.insert(samples_.end(), samples, samples + count);
    if (samples_.size() > capacity_) samples_.erase(samples_.begin(), samples_.end() - capacity_);
  }
  // While held, reads give silence and take nothing.
  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
  }
  // Fills `count` samples, silence while held or priming.
  void Read(int16_t* samples, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_) {
      std::fill(samples, samples + count, 0);
      return;
    }
    if (samples_.size() < count) primed_ = false;
    if (!primed_ && samples_.size() >= 4 * count) primed_ = true;
    if (!primed_) {
      std::fill(samples, samples + count, 0);
      return;
    }
    std::copy(samples_.begin(), samples_.begin() + count, samples);
    samples_.erase(samples_.begin(), samples_.begin() + count);
    read_ += count;
  }
  // Samples written and read, and the written RMS, for failure messages.
  std::string Summary() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "written " + std::to_string(written_) + " (rms " +
           std::to_string(written_ ? std::sqrt(energy_ / written_) : 0.0) + "), read " +
           std::to_string(read_);
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::deque<int16_t> samples_;
  bool held_ = false;
  bool primed_ = false;
  size_t written_ = 0;
  size_t read_ = 0;
  double energy_ = 0;
};

// Peer A's device records what the engine's client callback delivered.
class RingCapturer : public ::test::Capturer {
 public:
  explicit RingCapturer(PcmRing* ring) : ring_(ring) {}
  int sample_rate() const override { return kClientRate; }
  size_t channels() const override { return 1; }
  bool Capture(int16_t* samples, size_t count) override {
    ring_->Read(samples, count);
    return true;
  }

 private:
  PcmRing* const ring_;
};

// Peer B's device renders into the ring the engine's playout callback reads.
class RingRenderer : public ::test::Renderer {
 public:
  explicit RingRenderer(PcmRing* ring) : ring_(ring) {}
  int sample_rate() const override { return kClientRate; }
  size_t channels() const override { return 1; }
  void Render(const int16_t* samples, size_t count) override { ring_->Write(samples, count); }

 private:
  PcmRing* const ring_;
};

// The engine's client: capture to A's ring (and kept whole for the replay
// leg), playout from B's. B's audio is held in its ring until the whole
// chirp was captured: the engine's echo canceller takes the playout as the
// far end, and a far end that is the capture itself a moment later is echo
// to it, which it removes.
struct EngineClient {
  explicit EngineClient(size_t capture_samples)
      : from_receiver(2 * capture_samples), hold_until_captured(capture_samples) {
    from_receiver.Hold(true);
  }

  PcmRing to_sender;
  PcmRing from_receiver;
  const size_t hold_until_captured;
  std::mutex captured_mutex;
  std::vector<int16_t> captured;

  static void OnCapture(void* context, const int16_t* data, int32_t samples, int32_t,
                        int32_t channels, int32_t) {
    EngineClient* client = static_cast<EngineClient*>(context);
    const size_t count = static_cast<size_t>(samples * channels);
    client->to_sender.Write(data, count);
    std::lock_guard<std::mutex> lock(client->captured_mutex);
    client->captured.insert(client->captured.end(), data, data + count);
    if (client->captured.size() >= client->hold_until_captured) client->from_receiver.Hold(false);
  }
  static void OnPlayout(void* context, int16_t* data, int32_t samples, int32_t, int32_t channels,
                        int32_t) {
    static_cast<EngineClient*>(context)->from_receiver.Read(data,
                                                            static_cast<size_t>(samples * channels));
  }
};

// The engine's jitter buffer decodes a fixed table of payload types, whatever
// the session negotiated: Opus is 100 (mono) there, so the offer's Opus
// takes that number (and a codec that had it takes Opus's).
std::string OpusAsEnginePayloadType(const std::string& sdp) {
  std::string opus;
  const std::string marker = "a=rtpmap:";
  for (size_t at = sdp.find(marker); at != std::string::npos; at = sdp.find(marker, at + 1)) {
    const size_t space = sdp.find(' ', at);
    if (space != std::string::npos && sdp.compare(space + 1, 5, "opus/") == 0) {
      opus = sdp.substr(at + marker.size(), space - at - marker.size());
    }
  }
  if (opus.empty() || opus == "100") return sdp;
  const auto swap = [&](const std::string& number) {
    return number == opus ? std::string("100") : number == "100" ? opus : number;
  };
  // Splits `text` at `separator` and swaps each part.
  const auto swap_list = [&](const std::string& text, char separator) {
    std::string out, part;
    for (char c : text + separator) {
      if (c == separator) {
        out += swap(part) + separator;
        part.clear();
      } else {
        part += c;
      }
    }
    out.pop_back();
    return out;
  };
  std::string out;
  size_t line_start = 0;
  while (line_start < sdp.size()) {
    size_t line_end = sdp.find("\r\n", line_start);
    if (line_end == std::string::npos) line_end = sdp.size();
    std::string line = sdp.substr(line_start, line_end - line_start);
    if (line.compare(0, 8, "m=audio ") == 0) {
      // "m=audio <port> <proto> <payload types>"
      size_t third = line.find(' ', line.find(' ', 8) + 1);
      if (third != std::string::npos) line = line.substr(0, third + 1) + swap_list(line.substr(third + 1), ' ');
    } else {
      for (const char* prefix : {"a=rtpmap:", "a=fmtp:", "a=rtcp-fb:"}) {
        const size_t length = strlen(prefix);
        if (line.compare(0, length, prefix) != 0) continue;
        const size_t space = line.find(' ', length);
        if (space == std::string::npos) break;
        std::string rest = line.substr(space);
        // RED names its blocks' payload types: "a=fmtp:63 111/111".
        if (strcmp(prefix, "a=fmtp:") == 0 && rest.find('=') == std::string::npos && rest.size() > 1) {
          rest = " " + swap_list(rest.substr(1), '/');
        }
        line = prefix + swap(line.substr(length, space - length)) + rest;
        break;
      }
    }
    out += line;
    if (line_end < sdp.size()) out += "\r\n";
    line_start = line_end + 2;
  }
  return out;
}

// ConnectMediaCall with the offer's Opus renumbered (see above).
std::string ConnectWithEngineOpus(vrtc::test::TestPeer* a, vrtc::test::TestPeer* b,
                                  const ::test::ScopedLogCapture& log) {
  vrtc::RTCErrorOr<std::string> offer = a->CreateOffer();
  if (!offer.ok()) return std::string("offer: ") + offer.error().message();
  const std::string munged = OpusAsEnginePayloadType(offer.value());
  if (munged.find("a=rtpmap:100 opus/") == std::string::npos) return "no Opus in the offer: " + munged;
  vrtc::RTCError error = a->SetLocal("offer", munged);
  if (error.ok()) error = b->SetRemote("offer", munged);
  if (!error.ok()) return std::string("offer: ") + error.message();
  vrtc::RTCErrorOr<std::string> answer = b->CreateAnswer();
  if (!answer.ok()) return std::string("answer: ") + answer.error().message();
  error = b->SetLocal("answer", answer.value());
  if (error.ok()) error = a->SetRemote("answer", answer.value());
  if (!error.ok()) return std::string("answer: ") + error.message();
  if (!::test::WaitUntil([&] { return a->observer.gathering_complete() && b->observer.gathering_complete(); },
                         ::test::kLongWaitMs)) {
    return "candidate gathering did not complete";
  }
  if (!vrtc::test::TrickleCandidates(a, b)) return "candidates were not taken";
  if (!::test::WaitUntil([&] { return a->observer.ice_connected() && b->observer.ice_connected(); },
                         ::test::kLongWaitMs)) {
    return "ICE did not connect";
  }
  if (!::test::WaitUntil([&] { return log.Count("SRTP activated with negotiated parameters") >= 2; },
                         ::test::kLongWaitMs)) {
    return "SRTP was not keyed on both sides";
  }
  return std::string();
}

class ScopedEngineJitterBuffer {
 public:
  ScopedEngineJitterBuffer() { VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(true); }
  ~ScopedEngineJitterBuffer() { VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(false); }
};

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// The engine library, loaded once through the application's class loader.
void* EngineLibrary(JNIEnv* env) {
  static void* library = [env]() -> void* {
    jclass loader = env->FindClass("org/vrtc/test/LibraryLoader");
    jmethodID load = loader ? env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V") : nullptr;
    if (!load) return nullptr;
    env->CallStaticVoidMethod(loader, load, env->NewStringUTF(g_engine_path.c_str()));
    if (ClearException(env)) return nullptr;
    return dlopen(g_engine_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  }();
  return library;
}

template <typename T>
T Flat(void* library, const char* name) {
  return reinterpret_cast<T>(dlsym(library, name));
}

// What the replay leg's jitter buffer played: mono samples at its rate.
struct ReplayOutput {
  std::vector<int16_t> samples;
  int sample_rate_hz = 0;
  int packets = 0;
  int dropped = 0;
};

uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t ReadBigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Replays `rtpdump` (fixed 12-byte RTP headers, as opus_rtpdump_encoder
// writes) into the jitter buffer NetEq::Create gives while the engine's is
// switched on: each record arrives at its time offset, 10 ms of audio is
// pulled per 10 ms step, and `loss_percent` of the packets (never the first)
// are dropped with a fixed seed. An empty result and `error` on a malformed
// file.
ReplayOutput ReplayIntoBridge(const std::string& rtpdump, int loss_percent, std::string* error) {
  ReplayOutput out;
  if (rtpdump.size() < rtc::kRtpDumpFileHeaderSize ||
      rtpdump.compare(0, rtc::kRtpDumpFirstLineSize, rtc::kRtpDumpFirstLine) != 0) {
    *error = "not an rtpdump";
    return out;
  }
  struct Record {
    uint32_t time_ms;
    std::string packet;
  };
  std::vector<Record> records;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(rtpdump.data());
  for (size_t at = rtc::kRtpDumpFileHeaderSize; at < rtpdump.size();) {
    if (rtpdump.size() - at < rtc::kRtpDumpRecordHeaderSize) {
      *error = "truncated record header";
      return out;
    }
    const size_t record_length = ReadBigEndian16(bytes + at);
    if (record_length < rtc::kRtpDumpRecordHeaderSize + 12 || rtpdump.size() - at < record_length) {
      *error = "bad record length " + std::to_string(record_length);
      return out;
    }
    records.push_back({ReadBigEndian32(bytes + at + 4),
                       rtpdump.substr(at + rtc::kRtpDumpRecordHeaderSize,
                                      record_length - rtc::kRtpDumpRecordHeaderSize)});
    at += record_length;
  }
  if (records.empty()) {
    *error = "no packets";
    return out;
  }

  std::unique_ptr<vrtc::NetEq> neteq;
  {
    ScopedEngineJitterBuffer engine_jitter_buffer;
    vrtc::NetEq::Config config;
    config.sample_rate_hz = 48000;
    neteq.reset(vrtc::NetEq::Create(config, vrtc::Clock::SystemInstance(),
                                    vrtc::CreateBuiltinAudioDecoderFactory()));
  }
  if (!neteq) {
    *error = "no jitter buffer";
    return out;
  }
  std::mt19937 random(146 + static_cast<unsigned>(loss_percent));
  std::bernoulli_distribution lost(loss_percent / 100.0);
  size_t next = 0;
  const uint32_t last_ms = records.back().time_ms + 500;
  vrtc::AudioFrame frame;
  for (uint32_t now_ms = records.front().time_ms; now_ms <= last_ms; now_ms += 10) {
    for (; next < records.size() && records[next].time_ms <= now_ms; ++next) {
      const uint8_t* rtp = reinterpret_cast<const uint8_t*>(records[next].packet.data());
      if (next > 0 && lost(random)) {
        ++out.dropped;
        continue;
      }
      vrtc::ParsedRtpHeader header;
      header.payload_type = rtp[1] & 0x7f;
      header.marker_bit = (rtp[1] & 0x80) != 0;
      header.sequence_number = ReadBigEndian16(rtp + 2);
      header.timestamp = ReadBigEndian32(rtp + 4);
      header.ssrc = ReadBigEndian32(rtp + 8);
      header.header_length = 12;
      if (neteq->InsertPacket(header, absl::nullopt, rtp + 12, records[next].packet.size() - 12) == 0) {
        ++out.packets;
      }
    }
    bool muted = false;
    if (neteq->GetAudio(&frame, &muted) != 0) continue;
    if (out.sample_rate_hz == 0) out.sample_rate_hz = frame.sample_rate_hz_;
    if (frame.sample_rate_hz_ != out.sample_rate_hz || frame.num_channels_ == 0) {
      *error = "the output changed format to " + std::to_string(frame.sample_rate_hz_) + " Hz";
      return ReplayOutput();
    }
    // The first channel.
    const int16_t* data = frame.data();
    for (size_t i = 0; i < frame.samples_per_channel_; ++i) {
      out.samples.push_back(data[i * frame.num_channels_]);
    }
  }
  return out;
}

class EngineJvmPeerCallTest : public ::testing::TestWithParam<int> {};

TEST_P(EngineJvmPeerCallTest, ChirpRecordedByTheEngineIsPlayedByItAfterTheCall) {
  const int loss_percent = GetParam();
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  JNIEnv* env = nullptr;
  ASSERT_EQ(JNI_OK, g_jvm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6));
  void* library = EngineLibrary(env);
  ASSERT_NE(nullptr, library) << "the VM did not load " << g_engine_path;

  ::test::TempDir dir("ovelo_engine_jvm_peer_call");
  // The same chirp as a WAV (for the alignment) and as raw samples (for the
  // Java record), made once for all cases: the cases only read them.
  static const ::test::TempDir chirp_dir("ovelo_engine_jvm_peer_call_chirp");
  const std::string chirp = chirp_dir.path() + "/chirp.wav";
  const std::string chirp_raw = chirp_dir.path() + "/chirp.raw";
  static const bool chirp_made = [&] {
    const std::string source_filter =
        " -nostdin -loglevel error -y -f lavfi -i "
        "\"aevalsrc=0.5*sin(2*PI*(100*t+690*t*t)):s=48000:d=5\" -ac 1 ";
    return ::test::RunCommand(ffmpeg + source_filter + "-c:a pcm_s16le " + ::test::ShellQuoted(chirp))
                   .exit_status == 0 &&
           ::test::RunCommand(ffmpeg + source_filter + "-f s16le " + ::test::ShellQuoted(chirp_raw))
                   .exit_status == 0;
  }();
  ASSERT_TRUE(chirp_made) << "ffmpeg did not make the chirp";
  const std::string raw = ::test::ReadWholeFile(chirp_raw);
  ASSERT_EQ(static_cast<size_t>(5 * kChirpRate * 2), raw.size());
  const jsize chirp_samples = static_cast<jsize>(raw.size() / 2);

  // The Java record's source; the track's history starts empty.
  jclass pump = env->FindClass("org/vrtc/audio/AudioPump");
  ASSERT_NE(nullptr, pump);
  jshortArray source = env->NewShortArray(chirp_samples);
  env->SetShortArrayRegion(source, 0, chirp_samples, reinterpret_cast<const jshort*>(raw.data()));
  env->SetStaticObjectField(pump, env->GetStaticFieldID(pump, "source", "[S"), source);
  jobject played_list = env->GetStaticObjectField(
      pump, env->GetStaticFieldID(pump, "played", "Lorg/vrtc/audio/AudioPump$Samples;"));
  jclass samples_class = env->GetObjectClass(played_list);
  jmethodID played_size = env->GetMethodID(samples_class, "size", "()I");
  jmethodID played_take = env->GetMethodID(samples_class, "take", "()[S");
  env->DeleteLocalRef(env->CallObjectMethod(played_list, played_take));
  ASSERT_FALSE(ClearException(env));
  jclass context_class = env->FindClass("android/content/Context");
  jobject context = env->NewGlobalRef(
      env->NewObject(context_class, env->GetMethodID(context_class, "<init>", "()V")));
  ASSERT_FALSE(ClearException(env));

  ScopedEngineJitterBuffer engine_jitter_buffer;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  // The chirp is 48 kHz; the client's side gets it at 16 kHz.
  EngineClient client(static_cast<size_t>(chirp_samples) * kClientRate / kChirpRate);
  vrtc::test::AudioPeerFactory sender_side(std::make_unique<RingCapturer>(&client.to_sender), nullptr, 0);
  vrtc::test::AudioPeerFactory receiver_side(nullptr, std::make_unique<RingRenderer>(&client.from_receiver),
                                             loss_percent);
  ASSERT_TRUE(sender_side.threads.factory());
  ASSERT_TRUE(receiver_side.threads.factory());
  vrtc::test::TestPeer a(&sender_side.threads), b(&receiver_side.threads);
  ASSERT_TRUE(a.pc());
  ASSERT_TRUE(b.pc());
  const std::string track_failure =
      vrtc::test::AddAudioTrackPreferring(sender_side.threads.factory(), a.pc(), "opus");
  ASSERT_TRUE(track_failure.empty()) << track_failure;
  const std::string connect_failure = ConnectWithEngineOpus(&a, &b, log);
  ASSERT_TRUE(connect_failure.empty()) << connect_failure;

  // The engine, through its flat functions only.
  auto create = Flat<decltype(&create_ovelo_engine_c)>(library, "create_ovelo_engine_c");
  auto destroy = Flat<decltype(&destroy_ovelo_engine_c)>(library, "destroy_ovelo_engine_c");
  auto register_transport =
      Flat<decltype(&ovelo_engine_register_transport)>(library, "ovelo_engine_register_transport");
  auto start_recording = Flat<decltype(&ovelo_engine_start_recording)>(library, "ovelo_engine_start_recording");
  auto stop_recording = Flat<decltype(&ovelo_engine_stop_recording)>(library, "ovelo_engine_stop_recording");
  auto start_playout = Flat<decltype(&ovelo_engine_start_playout)>(library, "ovelo_engine_start_playout");
  auto stop_playout = Flat<decltype(&ovelo_engine_stop_playout)>(library, "ovelo_engine_stop_playout");
  ASSERT_TRUE(create && destroy && register_transport && start_recording && stop_recording &&
              start_playout && stop_playout);
  OveloEngineHandle* engine = create(context);
  ASSERT_NE(nullptr, engine);
  const OveloEngineTransportCallbacks callbacks = {&EngineClient::OnCapture, &EngineClient::OnPlayout};
  register_transport(engine, &callbacks, &client);

  receiver_side.adm->StartThread();
  sender_side.adm->StartThread();
  EXPECT_EQ(0, start_playout(engine));
  EXPECT_EQ(0, start_recording(engine));
  const bool played_enough = ::test::WaitUntil(
      [&] {
        const jint size = env->CallIntMethod(played_list, played_size);
        // The chirp is played once it was all captured: 5 s held, then the
        // call's delay and the chirp itself.
        return !ClearException(env) && size >= 12 * kChirpRate;
      },
      60000);
  EXPECT_EQ(0, stop_recording(engine));
  EXPECT_EQ(0, stop_playout(engine));
  sender_side.adm->StopThread();
  receiver_side.adm->StopThread();
  destroy(engine);
  env->DeleteGlobalRef(context);
  ASSERT_TRUE(played_enough);

  // B's jitter buffer was the engine's, reached through the bridge.
  EXPECT_GE(log.Count("ovelo_netEq_ptr_c version: 1.1.3.1cd0e7816b"), 1);
  EXPECT_EQ(0, log.Count("NetEq config: "));

  jshortArray taken = static_cast<jshortArray>(env->CallObjectMethod(played_list, played_take));
  ASSERT_FALSE(ClearException(env));
  std::vector<int16_t> played(static_cast<size_t>(env->GetArrayLength(taken)));
  env->GetShortArrayRegion(taken, 0, static_cast<jsize>(played.size()), played.data());
  const std::string played_path = dir.WriteFile(
      "played.raw", std::string(reinterpret_cast<const char*>(played.data()), played.size() * 2));
  const ::test::Alignment alignment = ::test::Align(&dir, chirp, played_path);
  const ::test::TrackedAlignment windows = ::test::TrackAlign(&dir, chirp, played_path);
  RecordProperty("delay_samples", alignment.lag);
  RecordProperty("window_median", std::to_string(windows.median));
  std::printf("engine call, %d %% loss: delay %d samples (%.1f ms), correlation %.3f, window median %.3f, "
              "share at 0.9 %.3f\n",
              loss_percent, alignment.lag, 1000.0 * alignment.lag / kChirpRate, alignment.correlation,
              windows.median, windows.share_at_least_0_9);
  const double floor = loss_percent == 0 ? 0.9 : 0.8;
  EXPECT_GE(windows.median, floor)
      << "engine to A: " << client.to_sender.Summary()
      << "; B to engine: " << client.from_receiver.Summary();

  // The replay leg: the processed capture through the engine's Opus encoder
  // into the bridge's jitter buffer.
  std::vector<int16_t> captured;
  {
    std::lock_guard<std::mutex> lock(client.captured_mutex);
    captured.swap(client.captured);
  }
  ASSERT_GE(captured.size(), static_cast<size_t>(5 * kClientRate)) << "capture too short for the replay";
  // The chirp and half a second after it; the rest is the silence captured
  // while B's audio played.
  captured.resize(std::min(captured.size(), client.hold_until_captured + kClientRate / 2));
  const std::string captured_path = dir.WriteFile(
      "captured.raw", std::string(reinterpret_cast<const char*>(captured.data()), captured.size() * 2));
  const std::string rtpdump_path = dir.path() + "/captured.rtpdump";
  const ::test::CommandResult encoded = ::test::RunCommand(
      ::test::ShellQuoted(g_opus_rtpdump_encoder) + " " + ::test::ShellQuoted(captured_path) + " " +
      ::test::ShellQuoted(rtpdump_path) + " 2>&1");
  ASSERT_EQ(0, encoded.exit_status) << encoded.output;
  std::string replay_error;
  const ReplayOutput replayed = ReplayIntoBridge(::test::ReadWholeFile(rtpdump_path), loss_percent,
                                                 &replay_error);
  ASSERT_TRUE(replay_error.empty()) << replay_error;
  ASSERT_GT(replayed.sample_rate_hz, 0);
  std::string replayed_path = dir.WriteFile(
      "replayed.raw", std::string(reinterpret_cast<const char*>(replayed.samples.data()),
                                  replayed.samples.size() * 2));
  // The replay is held against the chirp, as the call is; the capture
  // against the chirp is printed beside it.
  const std::string captured_48k = dir.path() + "/captured_48k.raw";
  ASSERT_EQ(0, ::test::RunCommand(ffmpeg + " -nostdin -loglevel error -y -f s16le -ar 16000 -ac 1 -i " +
                                  ::test::ShellQuoted(captured_path) + " -ar 48000 -f s16le " +
                                  ::test::ShellQuoted(captured_48k))
                   .exit_status);
  if (replayed.sample_rate_hz != kChirpRate) {
    const std::string resampled = dir.path() + "/replayed_48k.raw";
    ASSERT_EQ(0, ::test::RunCommand(ffmpeg + " -nostdin -loglevel error -y -f s16le -ar " +
                                    std::to_string(replayed.sample_rate_hz) + " -ac 1 -i " +
                                    ::test::ShellQuoted(replayed_path) + " -ar 48000 -f s16le " +
                                    ::test::ShellQuoted(resampled)).exit_status);
    replayed_path = resampled;
  }
  const ::test::TrackedAlignment capture_windows = ::test::TrackAlign(&dir, chirp, captured_48k);
  const ::test::Alignment replay_alignment = ::test::Align(&dir, chirp, replayed_path);
  const ::test::TrackedAlignment replay_windows = ::test::TrackAlign(&dir, chirp, replayed_path);
  RecordProperty("replay_window_median", std::to_string(replay_windows.median));
  std::string packets_written = encoded.output;
  while (!packets_written.empty() && isspace(static_cast<unsigned char>(packets_written.back()))) {
    packets_written.pop_back();
  }
  std::printf("engine capture against the chirp: window median %.3f, share at 0.9 %.3f\n",
              capture_windows.median, capture_windows.share_at_least_0_9);
  std::printf("engine replay, %d %% loss: %s written, %d in, %d dropped, output %d Hz, delay %d samples "
              "(%.1f ms), correlation %.3f, window median %.3f, share at 0.9 %.3f\n",
              loss_percent, packets_written.c_str(), replayed.packets, replayed.dropped,
              replayed.sample_rate_hz, replay_alignment.lag, 1000.0 * replay_alignment.lag / kChirpRate,
              replay_alignment.correlation, replay_windows.median, replay_windows.share_at_least_0_9);
  EXPECT_GE(replay_windows.median, floor);
}

INSTANTIATE_TEST_SUITE_P(CleanAndLossy, EngineJvmPeerCallTest, ::testing::Values(0, 5));

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <engine library> <classes dir> <opus_rtpdump_encoder> [gtest flags]\n",
            argv[0]);
    return 2;
  }
  char engine_path[PATH_MAX];
  if (!realpath(argv[1], engine_path)) {
    fprintf(stderr, "FAIL: no %s\n", argv[1]);
    return 1;
  }
  g_engine_path = engine_path;
  g_opus_rtpdump_encoder = argv[3];
  // The dynamic-linker trace the caller may ask for is this process's (the
  // engine is loaded here); the tools the cases run (ffmpeg, numpy, the
  // encoder) never load it, and would each write megabytes of trace the
  // caller then reads for nothing.
  unsetenv("LD_DEBUG");
  unsetenv("LD_DEBUG_OUTPUT");
  JNIEnv* env = nullptr;
  if (!test::StartCheckedJvm(argv[2], &g_jvm, &env)) {
    fprintf(stderr, "FAIL: no JVM\n");
    return 1;
  }
  int gtest_argc = argc - 3;
  std::vector<char*> gtest_argv = {argv[0]};
  for (int i = 4; i < argc; ++i) gtest_argv.push_back(argv[i]);
  // gtest moves the flags it takes out, terminator included.
  gtest_argv.push_back(nullptr);
  ::testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
  const int result = RUN_ALL_TESTS();
  // Before exit() (see engine_jvm_call_host.cc): the VM's watcher thread
  // otherwise checks its signal handlers against state being torn down.
  g_jvm->DestroyJavaVM();
  return result;
}
