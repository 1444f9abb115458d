// The video milestone: two real peer connections, each from the factory with
// the default call and media engine and the software codecs (the built-in
// encoder factory, the internal decoder factory), negotiate over 127.0.0.1.
// Each sends the other ten seconds of an ffmpeg testsrc2 clip, 640x360 at
// 30 fps, with the frame index drawn in as a barcode; each remote track's
// sink keeps what it decodes. VP8 and H.264, on a clean link and with 5 %
// seeded loss and 60 ms of delay on each receiving call's network pipe (the
// degraded call of the call factory), where NACK/RTX and RS FEC recover.
// ffmpeg's psnr filter compares the decoded pictures with the source frames
// the barcodes name.
//
// The shares decoded and the pictures' quality depend on the machine keeping
// up with a real-time call and are tried up to three times; what holds
// whatever the timing (right-sized, readable pictures, the codec and decoder,
// counts in causal order, every decoded frame shown, losses repaired on a
// lossy link, RS FEC packets received there, and, where the run expects
// real-time priorities, encoder threads on SCHED_FIFO) is checked on every
// call made.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peer_connection_factory.h"
#include "api/stats_types.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "gtest/gtest.h"
#include "media/base/adapted_video_track_source.h"
#include "media/engine/internal_decoder_factory.h"
#include "media/engine/internal_encoder_factory.h"
#include "nlohmann/json.hpp"
#include "pc/peer_connection_media_call_for_testing.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"
#include "test/real_time_attempts.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFps = 30;
constexpr int kSeconds = 10;
constexpr int kFrames = kFps * kSeconds;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

// The barcode: kBits blocks with the index, then kBits with its complement
// (a picture whose two halves disagree is not read), each block 32x32 on the
// top edge, black for 0 and white for 1.
constexpr int kBits = 10;
constexpr int kBlock = 32;
static_assert(2 * kBits * kBlock == kWidth, "the barcode spans the width");
static_assert(kFrames < (1 << kBits), "every index fits");

void DrawBarcode(int index, I420Buffer* buffer) {
  for (int bit = 0; bit < 2 * kBits; ++bit) {
    const bool value = bit < kBits ? ((index >> bit) & 1) != 0 : ((index >> (bit - kBits)) & 1) == 0;
    for (int y = 0; y < kBlock; ++y) {
      std::fill_n(buffer->MutableDataY() + y * buffer->StrideY() + bit * kBlock, kBlock, value ? 235 : 16);
    }
    for (int y = 0; y < kBlock / 2; ++y) {
      std::fill_n(buffer->MutableDataU() + y * buffer->StrideU() + bit * kBlock / 2, kBlock / 2, 128);
      std::fill_n(buffer->MutableDataV() + y * buffer->StrideV() + bit * kBlock / 2, kBlock / 2, 128);
    }
  }
}

// The index the barcode holds, -1 when unreadable. Each block is judged by
// the mean of its centre, away from the coding artefacts at its edges.
int ReadBarcode(const I420BufferInterface& buffer) {
  int bits[2 * kBits];
  for (int bit = 0; bit < 2 * kBits; ++bit) {
    int sum = 0;
    for (int y = kBlock / 4; y < 3 * kBlock / 4; ++y) {
      const uint8_t* row = buffer.DataY() + y * buffer.StrideY() + bit * kBlock;
      for (int x = kBlock / 4; x < 3 * kBlock / 4; ++x) sum += row[x];
    }
    bits[bit] = sum / (kBlock * kBlock / 4) > 128 ? 1 : 0;
  }
  int index = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    if (bits[bit] == bits[bit + kBits]) return -1;
    index |= bits[bit] << bit;
  }
  return index;
}

void AppendPlanes(const I420BufferInterface& buffer, std::string* out) {
  auto plane = [out](const uint8_t* data, int stride, int width, int height) {
    for (int y = 0; y < height; ++y) out->append(reinterpret_cast<const char*>(data + y * stride), width);
  };
  plane(buffer.DataY(), buffer.StrideY(), buffer.width(), buffer.height());
  plane(buffer.DataU(), buffer.StrideU(), buffer.ChromaWidth(), buffer.ChromaHeight());
  plane(buffer.DataV(), buffer.StrideV(), buffer.ChromaWidth(), buffer.ChromaHeight());
}

// The clip as I420 frames with their barcodes.
std::vector<rtc::scoped_refptr<I420Buffer>> MakeClip(const std::string& ffmpeg, const ::test::TempDir& dir) {
  const std::string raw = dir.path() + "/clip.yuv";
  const ::test::CommandResult made = ::test::RunCommand(
      ::test::ShellQuoted(ffmpeg) + " -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" +
      std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) +
      " -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo -y " + ::test::ShellQuoted(raw) +
      " 2>&1");
  EXPECT_EQ(made.exit_status, 0) << made.output;
  const std::string bytes = ::test::ReadWholeFile(raw);
  std::remove(raw.c_str());
  std::vector<rtc::scoped_refptr<I420Buffer>> frames;
  for (int i = 0; i < kFrames && (i + 1) * kFrameBytes <= bytes.size(); ++i) {
    rtc::scoped_refptr<I420Buffer> frame = I420Buffer::Create(kWidth, kHeight);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data()) + i * kFrameBytes;
    for (int y = 0; y < kHeight; ++y) std::copy_n(src + y * kWidth, kWidth, frame->MutableDataY() + y * frame->StrideY());
    src += kWidth * kHeight;
    for (int y = 0; y < kHeight / 2; ++y) {
      std::copy_n(src + y * kWidth / 2, kWidth / 2, frame->MutableDataU() + y * frame->StrideU());
    }
    src += kWidth * kHeight / 4;
    for (int y = 0; y < kHeight / 2; ++y) {
      std::copy_n(src + y * kWidth / 2, kWidth / 2, frame->MutableDataV() + y * frame->StrideV());
    }
    DrawBarcode(i, frame.get());
    frames.push_back(frame);
  }
  return frames;
}

// A live camera-like track source playing the clip once at its frame rate on
// its own thread.
class ClipSource : public rtc::AdaptedVideoTrackSource {
 public:
  explicit ClipSource(const std::vector<rtc::scoped_refptr<I420Buffer>>* clip) : clip_(clip) {}
  ~ClipSource() override { Join(); }

  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return false; }

  void Play() {
    thread_ = std::thread([this] {
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < clip_->size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kFps));
        OnFrame(VideoFrame::Builder()
                    .set_video_frame_buffer((*clip_)[i])
                    .set_timestamp_us(rtc::MonotonicMicros())
                    .Build());
        ++played_;
      }
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int played() const { return played_.load(); }

 private:
  const std::vector<rtc::scoped_refptr<I420Buffer>>* const clip_;
  std::thread thread_;
  std::atomic<int> played_{0};
};

// Keeps every decoded picture (as raw I420) with the index its barcode reads.
class DecodedSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    rtc::scoped_refptr<I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffer->width() != kWidth || buffer->height() != kHeight) {
      ++wrong_size_;
      return;
    }
    const int index = ReadBarcode(*buffer);
    if (index < 0 || index >= kFrames) {
      ++unreadable_;
      return;
    }
    indices_.push_back(index);
    AppendPlanes(*buffer, &pictures_);
  }

  std::vector<int> indices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return indices_;
  }
  // The pictures kept so far (a call's worth is about 100 MB); the sink
  // keeps none of them.
  std::string TakePictures() {
    std::string taken;
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(pictures_);
    return taken;
  }
  int wrong_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrong_size_;
  }
  int unreadable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unreadable_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> indices_;
  std::string pictures_;
  int wrong_size_ = 0;
  int unreadable_ = 0;
};

nlohmann::json StandardReport(test::TestPeer* peer) {
  const std::string json = peer->StatsJson();
  EXPECT_FALSE(json.empty()) << "no statistics report";
  return json.empty() ? nlohmann::json::array() : nlohmann::json::parse(json);
}

// The legacy report's SSRC reports, each as its values' names and texts
// (the reports themselves live only as long as the callback).
class LegacySsrcReports : public StatsObserver {
 public:
  using Values = std::map<std::string, std::string>;
  void OnComplete(const StatsReports& reports) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StatsReport* report : reports) {
      if (report->type() != StatsReport::kStatsReportTypeSsrc) continue;
      Values values;
      for (const auto& value : report->values()) {
        values[value.second->display_name()] = value.second->ToString();
      }
      ssrc_reports_.push_back(std::move(values));
    }
    done_ = true;
  }
  bool done() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  // The video SSRC report of `ssrc`, empty without one.
  Values Video(const std::string& ssrc) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Values& values : ssrc_reports_) {
      auto kind = values.find("mediaType");
      auto id = values.find("ssrc");
      if (kind != values.end() && kind->second == "video" && id != values.end() &&
          id->second == ssrc) {
        return values;
      }
    }
    return Values();
  }

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::vector<Values> ssrc_reports_;
};

LegacySsrcReports::Values LegacyVideoReport(test::TestPeer* peer, const std::string& ssrc) {
  rtc::scoped_refptr<LegacySsrcReports> reports(new rtc::RefCountedObject<LegacySsrcReports>());
  EXPECT_TRUE(peer->pc()->GetStats(reports.get(), nullptr,
                                   PeerConnectionInterface::kStatsOutputLevelStandard));
  EXPECT_TRUE(::test::WaitUntil([&] { return reports->done(); }, ::test::kLongWaitMs));
  return reports->Video(ssrc);
}

// The first statistics object of `type` with kind video.
nlohmann::json VideoStats(const nlohmann::json& report, const std::string& type) {
  for (const auto& stats : report) {
    if (stats.value("type", "") == type && stats.value("kind", "") == "video") return stats;
  }
  return nlohmann::json::object();
}

std::string CodecMime(const nlohmann::json& report, const nlohmann::json& rtp) {
  const std::string id = rtp.value("codecId", "");
  for (const auto& stats : report) {
    if (stats.value("id", "") == id) return stats.value("mimeType", "");
  }
  return "";
}

double Number(const nlohmann::json& stats, const std::string& member) {
  return stats.contains(member) && stats[member].is_number() ? stats[member].get<double>() : -1;
}

// Mean luma PSNR (dB) of `decoded` against `source`, both raw I420 640x360.
double LumaPsnr(const std::string& ffmpeg, const std::string& decoded, const std::string& source) {
  const std::string input = " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) + " -i ";
  const ::test::CommandResult r =
      ::test::RunCommand(::test::ShellQuoted(ffmpeg) + " -nostdin -hide_banner" + input +
                         ::test::ShellQuoted(decoded) + input + ::test::ShellQuoted(source) +
                         " -lavfi '[0:v][1:v]psnr' -f null - 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  const size_t at = r.output.find("PSNR y:");
  if (at == std::string::npos) return 0;
  return std::atof(r.output.c_str() + at + 7);
}

struct Case {
  const char* codec;
  int loss_percent;
  double min_decoded_share;
  double min_psnr_db;
};

// The one-way delay of a lossy call's pipes: a round trip of about 120 ms.
// The RS FEC controller asks for no repair packets on a link of 50 ms or
// less below about 9 % loss (its tables leave that to NACK/RTX), so over
// 127.0.0.1 alone a 5 % call sent RS FEC only when one loss report happened
// to read above that.
constexpr int kLossyOneWayDelayMs = 60;

// Set by the CTest case that runs the VP8 calls with real-time priorities
// allowed (PeerConnectionVideoCallTest.TwoCpusRealTimePriorities): there
// each call's encoder threads must run SCHED_FIFO at the priority of their
// task queue.
constexpr char kExpectRealTimePrioritiesEnv[] = "NORVANE_EXPECT_REAL_TIME_PRIORITIES";

bool RealTimePrioritiesExpected() {
  const char* value = getenv(kExpectRealTimePrioritiesEnv);
  return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

// Why a thread of this process may not take SCHED_FIFO, empty when it may:
// a throwaway thread tries.
std::string SchedFifoRefusal() {
  std::string refusal;
  std::thread probe([&refusal] {
    struct sched_param param = {};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (error != 0) refusal = std::string(strerror(error)) + " (uid " + std::to_string(getuid()) + ")";
  });
  probe.join();
  return refusal;
}

struct ThreadScheduling {
  pid_t tid = 0;
  int policy = -1;
  int priority = -1;
};

std::string PolicyName(int policy) {
  switch (policy) {
    case SCHED_OTHER:
      return "SCHED_OTHER";
    case SCHED_FIFO:
      return "SCHED_FIFO";
    case SCHED_RR:
      return "SCHED_RR";
    case SCHED_BATCH:
      return "SCHED_BATCH";
    case SCHED_IDLE:
      return "SCHED_IDLE";
  }
  return "policy " + std::to_string(policy);
}

// The scheduling of each thread of this process whose name (as in
// /proc/self/task/<tid>/comm) is `name`.
std::vector<ThreadScheduling> ThreadsNamed(const std::string& name) {
  std::vector<ThreadScheduling> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const struct dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string comm_name;
    if (!std::getline(comm, comm_name) || comm_name != name) continue;
    ThreadScheduling thread;
    thread.tid = static_cast<pid_t>(atoi(entry->d_name));
    thread.policy = sched_getscheduler(thread.tid);
    struct sched_param param = {};
    if (sched_getparam(thread.tid, &param) == 0) thread.priority = param.sched_priority;
    if (thread.policy != -1) threads.push_back(thread);  // -1: it ended meanwhile
  }
  closedir(tasks);
  return threads;
}

// One side: a factory with the real call (its receive pipe dropping
// `receive_loss_percent` of the packets, seeded, and holding each for
// `receive_delay_ms`), the real media engine and the software video codecs.
struct VideoPeerFactory {
  VideoPeerFactory(int receive_loss_percent, int receive_delay_ms)
      : audio_encoders(CreateBuiltinAudioEncoderFactory()),
        audio_decoders(CreateBuiltinAudioDecoderFactory()),
        threads([this, receive_loss_percent, receive_delay_ms](rtc::Thread* network, rtc::Thread* worker,
                                                               rtc::Thread* signaling) {
          return CreatePeerConnectionFactory(network, worker, signaling, nullptr, audio_encoders.get(),
                                             audio_decoders.get(), CreateBuiltinVideoEncoderFactory().release(),
                                             new InternalDecoderFactory(), nullptr, nullptr,
                                             test::RealCallAndMediaEngine(receive_loss_percent, receive_delay_ms));
        }) {}

  rtc::scoped_refptr<AudioEncoderFactory> audio_encoders;
  rtc::scoped_refptr<AudioDecoderFactory> audio_decoders;
  test::TestFactory threads;
};

// One direction of the call: what a side sends and what its peer decodes.
struct Direction {
  rtc::scoped_refptr<rtc::RefCountedObject<ClipSource>> source;
  DecodedSink sink;
  // The sender's and the receiver's standard reports, read near the end of
  // the clip, with the sink's count read just before them and the frames
  // played read just after them.
  nlohmann::json sent_report;
  nlohmann::json received_report;
  int decoded_before_report = 0;
  int played_after_report = 0;
  // The legacy report's video SSRC reports of sender and receiver, read
  // after the standard ones.
  LegacySsrcReports::Values legacy_sent;
  LegacySsrcReports::Values legacy_received;
  // The sender's outbound video record last read with its layer in it, and
  // the receiver's inbound record, both read once the sinks stood still.
  nlohmann::json final_sent;
  nlohmann::json final_received;
};

// One call: both directions and how far it got. It outlives its peers, so
// the checks that do not depend on timing judge every call made, not only
// the last attempt's.
struct VideoCall {
  Direction a_to_b;
  Direction b_to_a;
  bool reports_read = false;
  bool finished = false;
  // The encoder threads (named "EncoderQueue": each sender's queue and any
  // threads its encoder started) as they ran when the reports were read.
  std::vector<ThreadScheduling> encoder_threads;
  // "RecreateVrtcStream (send)" lines logged before the clip played and
  // once the call was over.
  size_t send_streams_made_before_play = 0;
  size_t send_streams_made_after = 0;
};

// Makes the call of `c` into `call`: connects two peers, plays the clip both
// ways, reads the reports near its end and waits for the last frames. Checks
// only what the call needs to go on; the figures are judged afterwards.
void MakeVideoCall(const Case& c, const std::vector<rtc::scoped_refptr<I420Buffer>>& clip, VideoCall* call) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  const int delay_ms = c.loss_percent > 0 ? kLossyOneWayDelayMs : 0;
  VideoPeerFactory side_a(c.loss_percent, delay_ms), side_b(c.loss_percent, delay_ms);
  ASSERT_TRUE(side_a.threads.factory());
  ASSERT_TRUE(side_b.threads.factory());
  // Decoded frames go straight to the sinks: the smoothing queue before
  // them shows only the newest of the frames that fall due together and
  // drops the rest, as many as the machine runs late, and would leave the
  // frame counts to the wall clock.
  PeerConnectionInterface::RTCConfiguration configuration = test::TestPeer::DefaultConfiguration();
  configuration.media_config.enable_prerenderer_smoothing = false;
  test::TestPeer a(&side_a.threads, configuration), b(&side_b.threads, configuration);
  ASSERT_TRUE(a.pc());
  ASSERT_TRUE(b.pc());

  Direction& a_to_b = call->a_to_b;
  Direction& b_to_a = call->b_to_a;
  struct Sending {
    test::TestPeer* peer;
    Direction* direction;
    const char* name;
  };
  for (const Sending& s : {Sending{&a, &a_to_b, "a"}, Sending{&b, &b_to_a, "b"}}) {
    s.direction->source = new rtc::RefCountedObject<ClipSource>(&clip);
    PeerConnectionFactoryInterface* factory = s.peer->factory()->factory();
    rtc::scoped_refptr<VideoTrackInterface> track =
        factory->CreateVideoTrack(std::string("clip_") + s.name, s.direction->source.get());
    auto sender = s.peer->pc()->AddTrack(track, {"call"});
    ASSERT_TRUE(sender.ok()) << sender.error().message();
    RtpParameters parameters = sender.value()->GetParameters();
    parameters.degradation_preference = DegradationPreference::MAINTAIN_RESOLUTION;
    ASSERT_TRUE(sender.value()->SetParameters(parameters).ok());
  }
  // The offer carries only the case's codec (with its retransmission and
  // protection formats); the answer follows it.
  std::vector<RtpCodecCapability> preferred;
  for (const RtpCodecCapability& codec :
       side_a.threads.factory()->GetRtpSenderCapabilities(rtcmedia::MEDIA_TYPE_VIDEO).codecs) {
    const bool media = codec.name == "VP8" || codec.name == "VP9" || codec.name == "H264" ||
                       codec.name == "H265" || codec.name == "AV1";
    if (!media || codec.name == c.codec) preferred.push_back(codec);
  }
  auto transceivers = a.pc()->GetTransceivers();
  ASSERT_EQ(transceivers.size(), 1u);
  ASSERT_TRUE(transceivers[0]->SetCodecPreferences(rtc::ArrayView<RtpCodecCapability>(preferred)).ok());

  const std::string connect_failure = test::ConnectMediaCall(&a, &b, log);
  ASSERT_TRUE(connect_failure.empty()) << connect_failure;

  // Each side's remote track feeds the sink of the direction towards it.
  for (const Sending& s : {Sending{&b, &a_to_b, "b"}, Sending{&a, &b_to_a, "a"}}) {
    auto receiving = s.peer->pc()->GetTransceivers();
    ASSERT_EQ(receiving.size(), 1u) << s.name;
    rtc::scoped_refptr<MediaStreamTrackInterface> track = receiving[0]->receiver()->track();
    ASSERT_TRUE(track) << s.name;
    ASSERT_EQ(track->kind(), MediaStreamTrackInterface::kVideoKind);
    static_cast<VideoTrackInterface*>(track.get())->AddOrUpdateSink(&s.direction->sink, rtc::VideoSinkWants());
  }

  // A send stream made again restarts its counters (framesEncoded among
  // them): none may be while the clip plays.
  call->send_streams_made_before_play = log.Count("RecreateVrtcStream (send)");
  a_to_b.source->Play();
  b_to_a.source->Play();
  // The standard reports are read while the clip still plays: a layer that
  // has not encoded for a while reports no size.
  ASSERT_TRUE(::test::WaitUntil(
      [&] { return a_to_b.source->played() >= kFrames * 9 / 10 && b_to_a.source->played() >= kFrames * 9 / 10; },
      ::test::kLongWaitMs));
  // Each peer's report is read once and serves both directions: reading a
  // receive stream's statistics starts its recent-loss window again, so this
  // first read covers the call so far (a second read of the same peer
  // moments later had covered a few milliseconds, often without a loss in
  // them). A frame is encoded only after it was played, so the played counts
  // are read after the reports; it is decoded before a sink shows it, so the
  // sinks are read before.
  a_to_b.decoded_before_report = static_cast<int>(a_to_b.sink.indices().size());
  b_to_a.decoded_before_report = static_cast<int>(b_to_a.sink.indices().size());
  const nlohmann::json report_a = StandardReport(&a);
  const nlohmann::json report_b = StandardReport(&b);
  a_to_b.played_after_report = a_to_b.source->played();
  b_to_a.played_after_report = b_to_a.source->played();
  a_to_b.sent_report = b_to_a.received_report = report_a;
  b_to_a.sent_report = a_to_b.received_report = report_b;
  for (Direction* d : {&a_to_b, &b_to_a}) {
    test::TestPeer* sender = d == &a_to_b ? &a : &b;
    test::TestPeer* receiver = d == &a_to_b ? &b : &a;
    const auto ssrc_of = [](const nlohmann::json& report, const char* type) {
      return std::to_string(static_cast<int64_t>(Number(VideoStats(report, type), "ssrc")));
    };
    d->legacy_sent = LegacyVideoReport(sender, ssrc_of(d->sent_report, "outbound-rtp"));
    d->legacy_received = LegacyVideoReport(receiver, ssrc_of(d->received_report, "inbound-rtp"));
  }
  call->encoder_threads = ThreadsNamed("EncoderQueue");
  call->reports_read = true;
  a_to_b.source->Join();
  b_to_a.source->Join();
  // The last frames still travel and decode; wait until both sinks stood
  // still for one and a half seconds (a loaded machine can hold every
  // media thread for a moment), or the deadline passes. Every picture a
  // sink shows was encoded before it, so each sender's count is read on
  // every poll: the last reading that still has the video layer is the
  // total (read as soon as the clip ended, a loaded machine's sender had
  // counted fewer frames than its peer went on to decode; read after the
  // wait, the layer had timed out of the report five seconds after its
  // last frame).
  const auto read_final_counts = [&] {
    for (Direction* d : {&a_to_b, &b_to_a}) {
      nlohmann::json sent = VideoStats(StandardReport(d == &a_to_b ? &a : &b), "outbound-rtp");
      if (Number(sent, "framesEncoded") >= 0) d->final_sent = std::move(sent);
    }
  };
  size_t last_total = 0;
  int still_polls = 0;
  ::test::WaitUntil(
      [&] {
        read_final_counts();
        const size_t total = a_to_b.sink.indices().size() + b_to_a.sink.indices().size();
        still_polls = total == last_total ? still_polls + 1 : 0;
        last_total = total;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return still_polls >= 3 && total > 0;
      },
      ::test::kLongWaitMs);
  read_final_counts();
  a_to_b.final_received = VideoStats(StandardReport(&b), "inbound-rtp");
  b_to_a.final_received = VideoStats(StandardReport(&a), "inbound-rtp");
  call->send_streams_made_after = log.Count("RecreateVrtcStream (send)");
  call->finished = true;
  a.pc()->Close();
  b.pc()->Close();
}

// The packets a receive stream's loss window must span before its loss
// figures are judged: at 5 % loss, 150 packets without one lost happen about
// once in two thousand windows.
constexpr double kPacketsToJudgeLoss = 150;

struct Named {
  const Direction* direction;
  const char* name;
};

std::vector<Named> DirectionsOf(const VideoCall& call) {
  return {Named{&call.a_to_b, "a_to_b"}, Named{&call.b_to_a, "b_to_a"}};
}

// The figures a loaded machine shapes: how many of the frames sent the far
// side decoded, how like their source frames they look, and how the
// reports' counts compare with the sinks' while frames still queue. Takes
// the decoded pictures out of the sinks.
void ExpectTimelyFigures(const Case& c, const std::vector<rtc::scoped_refptr<I420Buffer>>& clip,
                         const std::string& ffmpeg, const ::test::TempDir& dir, VideoCall* call) {
  for (Direction* d : {&call->a_to_b, &call->b_to_a}) {
    const char* name = d == &call->a_to_b ? "a_to_b" : "b_to_a";
    SCOPED_TRACE(name);
    const std::vector<int> indices = d->sink.indices();
    const std::string pictures = d->sink.TakePictures();
    if (!call->finished || indices.empty()) continue;  // judged with the facts
    // The encoder sends fewer frames than the source plays (it drops some
    // while the rate ramps up), so the share counts against what it sent,
    // read once everything arrived. Frames sent before the first decodable
    // key frame are estimated from the played share before it.
    const double encoded_total = Number(d->final_sent, "framesEncoded");
    const int played = d->source->played();
    const int first = *std::min_element(indices.begin(), indices.end());
    const double sent_after_key = encoded_total * (played - first) / played;
    const std::set<int> distinct(indices.begin(), indices.end());
    const double decoded_share = distinct.size() / sent_after_key;
    EXPECT_GE(decoded_share, c.min_decoded_share) << distinct.size() << " of " << sent_after_key;
    EXPECT_GE(encoded_total, static_cast<double>(distinct.size()));

    // The decoded pictures against the source frames their barcodes name.
    std::string source;
    for (int index : indices) AppendPlanes(*clip[index], &source);
    const std::string decoded_path = dir.WriteFile(std::string("decoded_") + name + ".yuv", pictures);
    const std::string source_path = dir.WriteFile(std::string("source_") + name + ".yuv", source);
    const double psnr = LumaPsnr(ffmpeg, decoded_path, source_path);
    EXPECT_GE(psnr, c.min_psnr_db);
    std::remove(decoded_path.c_str());
    std::remove(source_path.c_str());

    // A layer that had not encoded for five seconds has left the report.
    EXPECT_GE(Number(VideoStats(d->sent_report, "outbound-rtp"), "videoFrameWidth"), 0) << d->sent_report.dump();
    // Enough packets had flowed by the report to judge the loss figures.
    if (c.loss_percent > 0) {
      EXPECT_GE(Number(VideoStats(d->received_report, "inbound-rtp"), "rtpExpected"), kPacketsToJudgeLoss);
    }
    // What the decoder counted against what the sink showed, once both stood
    // still. On a loaded machine the count fell short of the frames shown
    // (69 of 91), so it is a figure here, not a fact.
    const double frames_decoded = Number(d->final_received, "framesDecoded");
    EXPECT_NEAR(frames_decoded, static_cast<double>(indices.size()), 0.05 * indices.size());
    ::testing::Test::RecordProperty(std::string(name) + "_frames_decoded", std::to_string(frames_decoded));

    ::testing::Test::RecordProperty(std::string(name) + "_decoded", static_cast<int>(distinct.size()));
    ::testing::Test::RecordProperty(std::string(name) + "_sent_after_key", std::to_string(sent_after_key));
    ::testing::Test::RecordProperty(std::string(name) + "_psnr_y", std::to_string(psnr));
    std::printf("%s %s loss %d%%: played %d, encoded %.0f, decoded %zu of %.0f, psnr y %.2f dB\n", c.codec,
                name, c.loss_percent, played, encoded_total, distinct.size(), sent_after_key, psnr);
  }
}

// What holds however well the machine kept up, for every call made: right
// pictures only, the negotiated codec and decoder, frame counts in causal
// order, send streams kept, and on a lossy link losses that NACK/RTX and RS
// FEC repaired.
void ExpectCallFacts(const Case& c, const VideoCall& call) {
  if (call.finished) {
    EXPECT_EQ(call.send_streams_made_after, call.send_streams_made_before_play);
  }
  if (call.reports_read) {
    std::string seen;
    for (const ThreadScheduling& thread : call.encoder_threads) {
      seen += " " + std::to_string(thread.tid) + ":" + PolicyName(thread.policy) + "/" +
              std::to_string(thread.priority);
    }
    std::printf("%s encoder threads:%s\n", c.codec, seen.empty() ? " none" : seen.c_str());
    ::testing::Test::RecordProperty("encoder_threads", seen);
    // Where real-time priorities are allowed, each sender's encoder thread
    // runs at the SCHED_FIFO priority of its task queue (a normal one: the
    // middle level). Threads an encoder starts inherit the name and the
    // scheduling of the queue's thread (libvpx starts none under SCHED_FIFO).
    if (RealTimePrioritiesExpected()) {
      EXPECT_GE(call.encoder_threads.size(), 2u) << "an encoder thread a sender:" << seen;
      const int expected_priority = rtc::SchedFifoPriorityFor(
          rtc::kNormalPriority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
      for (const ThreadScheduling& thread : call.encoder_threads) {
        EXPECT_EQ(PolicyName(thread.policy), PolicyName(SCHED_FIFO)) << "encoder thread " << thread.tid;
        EXPECT_EQ(thread.priority, expected_priority) << "encoder thread " << thread.tid;
      }
    }
  }
  for (const Named& n : DirectionsOf(call)) {
    SCOPED_TRACE(n.name);
    const Direction& d = *n.direction;
    EXPECT_EQ(d.sink.wrong_size(), 0);
    EXPECT_EQ(d.sink.unreadable(), 0);
    const double shown = static_cast<double>(d.sink.indices().size() + d.sink.wrong_size() + d.sink.unreadable());
    if (call.finished) {
      EXPECT_FALSE(d.sink.indices().empty());
      EXPECT_LE(Number(d.final_sent, "framesEncoded"), d.source->played());
    }
    if (!call.reports_read) continue;
    const nlohmann::json outbound = VideoStats(d.sent_report, "outbound-rtp");
    const nlohmann::json inbound = VideoStats(d.received_report, "inbound-rtp");
    if (outbound.empty() || inbound.empty()) {
      ADD_FAILURE() << "no video RTP records: " << d.sent_report.dump() << "\n" << d.received_report.dump();
      continue;
    }
    EXPECT_EQ(CodecMime(d.sent_report, outbound), std::string("video/") + c.codec);
    EXPECT_EQ(CodecMime(d.received_report, inbound), std::string("video/") + c.codec);
    EXPECT_EQ(inbound.value("decoderImplementation", ""), std::string(c.codec) == "VP8" ? "libvpx" : "FFmpeg");
    // The resolution is held; a layer present reports it.
    if (Number(outbound, "videoFrameWidth") >= 0) {
      EXPECT_EQ(Number(outbound, "videoFrameWidth"), kWidth);
      EXPECT_EQ(Number(outbound, "videoFrameHeight"), kHeight);
    }
    const nlohmann::json remote_track = VideoStats(d.received_report, "track");
    EXPECT_EQ(Number(remote_track, "frameWidth"), kWidth);
    EXPECT_EQ(Number(remote_track, "frameHeight"), kHeight);
    EXPECT_LE(Number(outbound, "framesEncoded"), d.played_after_report);
    // A frame is counted as decoded before the sink shows it.
    EXPECT_GE(Number(inbound, "framesDecoded"), d.decoded_before_report);
    if (call.finished) {
      EXPECT_LE(Number(inbound, "framesDecoded"), shown);
    }
    // Frames were decoded, so media packets with payload had arrived.
    EXPECT_GT(Number(inbound, "packetsReceived"), 0) << inbound.dump();
    EXPECT_GT(Number(inbound, "bytesReceived"), Number(inbound, "packetsReceived")) << inbound.dump();
    // Each of those packets brought at least the fixed 12-byte RTP header.
    EXPECT_GE(Number(inbound, "headerBytesReceived"), 12 * Number(inbound, "packetsReceived")) << inbound.dump();
    // The legacy report names the same video SSRCs, with frames counted on
    // both sides.
    EXPECT_FALSE(d.legacy_sent.empty());
    EXPECT_FALSE(d.legacy_received.empty());
    const auto legacy_number = [](const LegacySsrcReports::Values& values, const char* name) {
      auto it = values.find(name);
      return it == values.end() ? 0.0 : std::stod(it->second);
    };
    EXPECT_GT(legacy_number(d.legacy_sent, "framesEncoded"), 0);
    EXPECT_GT(legacy_number(d.legacy_received, "framesDecoded"), 0);
    EXPECT_GT(legacy_number(d.legacy_received, "packetsReceived"), 0);
    // How many packets had flowed by the report is the machine's doing (a
    // starved encoder sent 25 in nine seconds): with fewer, 5 % loss may not
    // have struck yet, and the attempt's figures say so.
    if (c.loss_percent > 0 && Number(inbound, "rtpExpected") >= kPacketsToJudgeLoss) {
      // The receiver asked for what it missed and the sender answered over
      // RTX; RS FEC packets came beside the media (the pipes' delay puts
      // the call where the controller asks for them).
      EXPECT_GT(Number(outbound, "nackCount"), 0);
      EXPECT_GT(Number(outbound, "retransmittedPacketsSent"), 0);
      EXPECT_GT(Number(inbound, "fecPacketsReceived"), 0) << inbound.dump();
      // The loss figures cover the receive stream's window since the call
      // began (the report is its first read): packets were lost there, and
      // repairs brought some of them back, each counted once, by the repair
      // that came first. Which one comes first is a race (an RS FEC packet
      // follows its group, a retransmission the NACK), so the shares of the
      // two are recorded, and only their sum checked.
      const double loss_before = Number(inbound, "rtpLossBeforeRecover");
      const double loss_after = Number(inbound, "rtpLossAfterRecover");
      const double fec_share = Number(inbound, "fecRecoverRatio");
      const double rtx_share = Number(inbound, "rtxRecoverRatio");
      EXPECT_GT(loss_before, 0);
      EXPECT_LT(loss_after, loss_before);
      EXPECT_NEAR(loss_before - loss_after, (fec_share + rtx_share) * loss_before, 1e-5);
      ::testing::Test::RecordProperty(std::string(n.name) + "_retransmitted_packets_sent",
                                      std::to_string(Number(outbound, "retransmittedPacketsSent")));
      ::testing::Test::RecordProperty(std::string(n.name) + "_loss_before_after",
                                      std::to_string(loss_before) + "/" + std::to_string(loss_after));
      ::testing::Test::RecordProperty(std::string(n.name) + "_repaired_by_fec_rtx",
                                      std::to_string(fec_share) + "/" + std::to_string(rtx_share));
      ::testing::Test::RecordProperty(std::string(n.name) + "_fec_packets_received",
                                      std::to_string(Number(inbound, "fecPacketsReceived")));
      // The FEC rates cover the last second before each read: whether FEC
      // was sent then follows the controller's latest loss estimate, so they
      // are figures, not facts.
      ::testing::Test::RecordProperty(std::string(n.name) + "_fec_bps_sent_received",
                                      std::to_string(Number(outbound, "mediaFecBitrateBps")) + "/" +
                                          std::to_string(Number(inbound, "mediaFecBitrateBps")));
      std::printf("%s %s: %.0f packets expected, loss %.3f before and %.3f after repair (%.2f by RS FEC, %.2f "
                  "by RTX), %.0f retransmitted, %.0f RS FEC packets received (%.0f bps sent, %.0f bps "
                  "received)\n",
                  c.codec, n.name, Number(inbound, "rtpExpected"), loss_before, loss_after, fec_share, rtx_share,
                  Number(outbound, "retransmittedPacketsSent"), Number(inbound, "fecPacketsReceived"),
                  Number(outbound, "mediaFecBitrateBps"), Number(inbound, "mediaFecBitrateBps"));
    }
  }
}

class PeerConnectionVideoCallTest : public ::testing::TestWithParam<Case> {};

TEST_P(PeerConnectionVideoCallTest, ClipReachesTheFarSide) {
  const Case c = GetParam();
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (RealTimePrioritiesExpected()) {
    // A system that grants no real-time scheduling leaves every thread as
    // inherited: the case this run is for cannot be made.
    const std::string refusal = SchedFifoRefusal();
    if (!refusal.empty()) {
      std::printf("skipped: %s is set, but a thread may not take SCHED_FIFO here: %s\n",
                  kExpectRealTimePrioritiesEnv, refusal.c_str());
      GTEST_SKIP() << kExpectRealTimePrioritiesEnv << " is set, but a thread may not take SCHED_FIFO here: "
                   << refusal;
    }
  }
  ::test::TempDir dir("norvane_pc_video_call");
  const std::vector<rtc::scoped_refptr<I420Buffer>> clip = MakeClip(ffmpeg, dir);
  ASSERT_EQ(clip.size(), static_cast<size_t>(kFrames));

  // RS FEC protects the video of a lossy call beside NACK/RTX.
  const std::string trials = c.loss_percent > 0 ? "VRTC-RSFec/Enabled/" : "";
  ReplaceFieldTrials(trials.c_str());
  RegisterBuiltinVideoCodecProviders();

  // The shares and the pictures depend on the machine keeping up with a
  // real-time call (a starved encoder or render queue drops frames): the
  // call is made again before they count as a failure. What does not depend
  // on timing is judged on every call made, so a fault that shows in one
  // call of three fails.
  std::vector<std::unique_ptr<VideoCall>> calls;
  ::test::RunRealTimeAttempts(3, [&](int) {
    calls.push_back(std::make_unique<VideoCall>());
    MakeVideoCall(c, clip, calls.back().get());
    ExpectTimelyFigures(c, clip, ffmpeg, dir, calls.back().get());
  });
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    ExpectCallFacts(c, *calls[i]);
  }
  ReplaceFieldTrials("");
}

// Measured (each direction, several runs on a loaded machine): decoded
// 99-100 % of the frames sent clean and 94-100 % with loss; mean luma PSNR
// 39.1-41.2 dB (VP8) and 40.8-42.2 dB (H.264) clean, 35.5-40.4 dB (VP8) and
// 34.3-35.2 dB (H.264) with loss. The floors sit well below.
INSTANTIATE_TEST_SUITE_P(CodecsAndLoss, PeerConnectionVideoCallTest,
                         ::testing::Values(Case{"VP8", 0, 0.95, 32}, Case{"H264", 0, 0.95, 32},
                                           Case{"VP8", 5, 0.85, 30}, Case{"H264", 5, 0.85, 30}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.codec) + (info.param.loss_percent > 0 ? "Lossy" : "Clean");
                         });

}  // namespace
}  // namespace vrtc
