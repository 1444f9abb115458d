// The engine end to end with real media: the stand-in room service's media
// transports end in the project's own peer connections, which forward RTP
// and RTCP between publisher and subscriber and send data to data
// consumers (test/vexo_services/sfu_media_relay.h). The engine ("alice")
// joins with a factory made of the real call and media engine over a test
// audio device that captures an ffmpeg chirp, and publishes its microphone.
// The subscriber ("bob") records what it plays on a device of its own, on a
// factory of its own: in the first test a room client, which also receives
// a data stream and leaves and joins again; in the second the engine's own
// room. What bob played is aligned with the chirp by numpy; the engine's
// report shows its outbound audio and bob's the inbound entry of the
// consumed SSRC, naming alice's peer; after leaving and joining again the
// audio flows once more. Signalling still runs on the peer-connection
// double.
//
// Bob is not a second engine: the engine is the one engine of its process
// (VexoEngineImp::getInstance), and the service's signalling lives in this
// process. The second test runs the engine's room, everything of the
// engine below its process-wide shell, as the subscriber.
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "call/call_factory.h"
#include "gtest/gtest.h"
#include "media/engine/create_media_engine.h"
#include "media/engine/test/chirp_correlation.h"
#include "pc/peer_connection_factory.h"
#include "pc/peer_connection_test_peer_for_testing.h"
#include "rtc_base/time_utils.h"
#include "test/audio/test_audio_device.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "test/vexo_services/sfu_media_relay.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"
#include "vexo_native/vexo/client/room/test/room_client_test_support.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"

namespace VexoEngine {
namespace {

using vexo::client::room::room_test::RoomClientBench;

constexpr int kRate = 48000;


// Keeps every rendered sample (the device thread writes, the test reads).
class SampleCollector : public ::test::Renderer {
 public:
  int sample_rate() const override { return kRate; }
  size_t channels() const override { return 1; }
  void Render(const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int16_t> samples_;
};

// The chirp, then silence until rewound (the device stops capturing for
// good once a capturer runs dry, and alice sends the chirp once per join).
class RewindableChirp : public ::test::Capturer {
 public:
  explicit RewindableChirp(std::string path) : path_(std::move(path)), wav_(std::make_unique<::test::WavCapturer>(path_)) {}
  int sample_rate() const override { return kRate; }
  size_t channels() const override { return 1; }
  bool Capture(int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wav_ || !wav_->Capture(samples, count)) {
      wav_.reset();
      std::fill(samples, samples + count, 0);
    }
    return true;
  }
  void Rewind() {
    std::lock_guard<std::mutex> lock(mutex_);
    wav_ = std::make_unique<::test::WavCapturer>(path_);
  }

 private:
  const std::string path_;
  std::mutex mutex_;
  std::unique_ptr<::test::WavCapturer> wav_;
};

// One participant's media: a test audio device and a factory with the real
// call and media engine on three threads of its own.
struct MediaSide {
  MediaSide(std::unique_ptr<::test::Capturer> capturer, std::unique_ptr<::test::Renderer> renderer)
      : adm(::test::TestAudioDeviceModule::Create(std::move(capturer), std::move(renderer))),
        encoders(vrtc::CreateBuiltinAudioEncoderFactory()),
        decoders(vrtc::CreateBuiltinAudioDecoderFactory()),
        threads([this](rtc::Thread* network, rtc::Thread* worker, rtc::Thread* signaling) {
          // Assembled here rather than by the public factory call: the
          // peer-connection double this binary also links (for the
          // service's signalling) replaces that call for the SFU layer.
          vrtc::PeerConnectionFactoryDependencies dependencies;
          dependencies.network_thread = network;
          dependencies.worker_thread = worker;
          dependencies.signaling_thread = signaling;
          dependencies.task_queues = vrtc::CreateDefaultTaskQueueFactory();
          dependencies.call_factory = std::make_unique<vrtc::CallFactory>(
              [](const std::string&) { return std::string(); });
          dependencies.event_log_source = std::make_unique<vrtc::RtcEventLogFactory>(dependencies.task_queues.get());
          rtcmedia::MediaEngineDependencies media;
          media.task_queue_factory = dependencies.task_queues.get();
          media.adm = adm.get();
          media.audio_encoder_factory = encoders.get();
          media.audio_decoder_factory = decoders.get();
          // No processing module: the chirp is compared sample by sample.
          dependencies.media_engine =
              std::unique_ptr<rtcmedia::MediaEngineInterface>(rtcmedia::CreateMediaEngine(std::move(media)));
          return vrtc::CreateModularPeerConnectionFactory(std::move(dependencies));
        }) {}

  rtc::scoped_refptr<::test::TestAudioDeviceModule> adm;
  rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoders;
  rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoders;
  vrtc::test::TestFactory threads;
};

// The room doubles' context wrapper, but the engine's factory and its audio
// source and track are the real ones (the relay's wrapper of `side`'s
// factory, a new one per join as the engine's wrapper makes).
class RealMediaContextWrapper : public test::RecordingContextWrapper {
 public:
  RealMediaContextWrapper(test::RoomJournal* journal, vexo_test::SfuMediaRelay* relay, MediaSide* side)
      : RecordingContextWrapper(journal), relay_(relay), side_(side) {
    factoryMaker = [this] { return relay_->WrapClientFactory(side_->threads.factory()); };
  }
  rtc::scoped_refptr<vrtc::AudioSourceInterface> createAudioSource() override {
    return side_->threads.factory()->CreateAudioSource(rtcmedia::AudioOptions());
  }
  rtc::scoped_refptr<vrtc::AudioTrackInterface> createAudioTrack(const std::string& label,
                                                                 vrtc::AudioSourceInterface* source) override {
    return side_->threads.factory()->CreateAudioTrack(label, source);
  }

 private:
  vexo_test::SfuMediaRelay* const relay_;
  MediaSide* const side_;
};

class RealMediaEngineContext : public IRtcContext {
 public:
  RealMediaEngineContext(test::RoomJournal* journal, vexo_test::SfuMediaRelay* relay, MediaSide* side)
      : inner(journal), wrapper(journal, relay, side) {}
  bool initialize(const void* c) override { return inner.initialize(c); }
  IDeviceInfo* getDeviceInfo() override { return inner.getDeviceInfo(); }
  IRtcLogManage* getLogManage() override { return &logs; }
  IRtcConfigManage* getConfigManage() override { return inner.getConfigManage(); }
  IRtcContextWrapper* getContextWrapper() override { return &wrapper; }
  IRtcAudioEngine* getAudioEngine() override { return inner.getAudioEngine(); }

  class Logs : public IRtcLogManage {
   public:
    bool initialize() override { return true; }
    void registerLogSink() override {}
    void startEventReport() override {}
    void setEventCallback(const EventCallback&) override {}
    void setLogCallback(LogCallback) override {}
  } logs;
  test::FakeRoomEngineContext inner;
  RealMediaContextWrapper wrapper;
};

bool Saw(engine_test::RecordingHandler& handler, const std::string& prefix, const std::string& part = "",
         size_t at_least = 1) {
  return ::test::WaitUntil(
      [&] {
        size_t seen = 0;
        for (const std::string& e : handler.events()) {
          if (e.rfind(prefix, 0) == 0 && e.find(part) != std::string::npos) ++seen;
        }
        return seen >= at_least;
      },
      ::test::kLongWaitMs);
}

// The relay's transport whose id starts with `prefix` ("send-alice-"), the
// newest one.
std::string TransportOf(vexo_test::SfuMediaRelay* relay, const std::string& prefix) {
  std::string found;
  for (const std::string& id : relay->TransportIds()) {
    if (id.rfind(prefix, 0) == 0) found = id;
  }
  return found;
}

// Waits until alice's send transport and bob's receive transport (its id
// starting with `subscriber`) are up at the relay; then lets alice's device
// capture the chirp and bob's record until it holds the chirp and the
// path's delay. Returns what bob played from the moment the chirp started.
std::vector<int16_t> CarryChirp(vexo_test::SfuMediaRelay* relay, MediaSide* alice, RewindableChirp* chirp,
                                SampleCollector* played, const std::string& subscriber = "recv-2-") {
  std::string send, recv;
  EXPECT_TRUE(::test::WaitUntil(
      [&] {
        send = TransportOf(relay, "send-alice-");
        recv = TransportOf(relay, subscriber);
        return !send.empty() && !recv.empty() && relay->Connected(send) && relay->Connected(recv);
      },
      ::test::kLongWaitMs))
      << "send " << send << (relay->Connected(send) ? " up" : " down") << ", recv " << recv
      << (relay->Connected(recv) ? " up" : " down");
  const size_t start = played->size();
  chirp->Rewind();
  alice->adm->StartThread();
  ::test::WaitUntil([&] { return played->size() >= start + static_cast<size_t>(7 * kRate); }, 60000);
  alice->adm->StopThread();
  EXPECT_GT(relay->ForwardedTo(recv), 100u);
  std::vector<int16_t> samples = played->samples();
  return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end());
}

// Whether bob's receive transport reports the consumed audio: an
// "inbound-rtp" audio entry for the consumer's SSRC that counts packets and
// names the publishing peer, asking until it does.
bool ReceivedInStats(const std::shared_ptr<vexo::client::room::RoomClient>& client, uint32_t ssrc,
                     uint32_t publisher_peer) {
  // The answers come on the room thread, some after this returned: they
  // write into state they share.
  struct Answers {
    std::mutex mutex;
    std::string last;
  };
  auto answers = std::make_shared<Answers>();
  auto last = [answers] {
    std::lock_guard<std::mutex> lock(answers->mutex);
    return answers->last;
  };
  const bool seen = ::test::WaitUntil(
      [&] {
        client->getRTCSDKStats([answers](const std::string& text) {
          std::lock_guard<std::mutex> lock(answers->mutex);
          answers->last = text;
        });
        const nlohmann::json stats = nlohmann::json::parse(last(), nullptr, false);
        if (!stats.is_object() || !stats.contains("recv") || !stats["recv"].is_array()) return false;
        for (const nlohmann::json& entry : stats["recv"]) {
          if (entry.value("type", "") == "inbound-rtp" && entry.value("kind", "") == "audio" &&
              entry.value("ssrc", uint64_t{0}) == ssrc && entry.value("packetsReceived", uint64_t{0}) > 100 &&
              entry.value("remotePeerId", uint64_t{0}) == publisher_peer) {
            return true;
          }
        }
        return false;
      },
      ::test::kLongWaitMs);
  EXPECT_TRUE(seen) << "ssrc " << ssrc << " peer " << publisher_peer << ": " << last();
  return seen;
}

// The played level per 250 ms (dBFS, rounded), for a failure's message:
// silence, a gap or clipping shows at a glance.
std::string Levels(const std::vector<int16_t>& samples) {
  std::string text = "levels per 250 ms:";
  const size_t window = kRate / 4;
  for (size_t start = 0; start + window <= samples.size(); start += window) {
    double energy = 0;
    for (size_t i = start; i < start + window; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    const double rms = std::sqrt(energy / static_cast<double>(window)) / 32768.0;
    text += " " + std::to_string(static_cast<int>(std::lround(rms > 0 ? 20 * std::log10(rms) : -99)));
  }
  return text;
}

// Carries the chirp from alice to bob (CarryChirp, bob's transport named by
// `subscriber`) and checks what bob played against it: found within a
// second, and followed window by window (the thresholds of the
// two-connection audio call). A host loaded far beyond its cores can stall
// a real-time thread for a second, which shows as a gap or a late start in
// what was played; such a carry is reported and the chirp sent once more,
// and the checks hold for that second carry.
void ExpectChirpCarried(::test::TempDir* dir, const std::string& chirp, vexo_test::SfuMediaRelay* relay,
                        MediaSide* alice, RewindableChirp* capture, SampleCollector* played, const std::string& name,
                        const std::string& subscriber = "recv-2-") {
  constexpr int kCarries = 2;
  for (int carry = 1; carry <= kCarries; ++carry) {
    const std::vector<int16_t> samples = CarryChirp(relay, alice, capture, played, subscriber);
    ASSERT_GE(samples.size(), static_cast<size_t>(6 * kRate));
    const std::string path = dir->WriteFile(
        name + "_" + std::to_string(carry),
        std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t)));
    const ::test::Alignment alignment = ::test::Align(dir, chirp, path);
    const ::test::TrackedAlignment windows = ::test::TrackAlign(dir, chirp, path);
    const std::string summary = name + " carry " + std::to_string(carry) + ": lag " +
                                std::to_string(alignment.lag) + ", window median " + std::to_string(windows.median) +
                                ", share at 0.9 " + std::to_string(windows.share_at_least_0_9) + ", " +
                                Levels(samples);
    ::testing::Test::RecordProperty(name + "_carry_" + std::to_string(carry), summary);
    const bool followed = alignment.lag < kRate && windows.median >= 0.95 && windows.share_at_least_0_9 >= 0.7;
    if (followed || carry == kCarries) {
      EXPECT_LT(alignment.lag, kRate) << summary;
      EXPECT_GE(windows.median, 0.95) << summary;
      EXPECT_GE(windows.share_at_least_0_9, 0.7) << summary;
      ::testing::Test::RecordProperty(name + "_lag_samples", alignment.lag);
      ::testing::Test::RecordProperty(name + "_window_median", std::to_string(windows.median));
      return;
    }
    std::cerr << "chirp not followed, sending it once more: " << summary << std::endl;
  }
}

TEST(EngineEndToEndTest, MicrophoneAudioReachesASubscriberThroughTheRelay) {
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  ::test::TempDir dir("norvane_engine_media_e2e");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(::test::MakeChirp(ffmpeg, chirp));

  auto collector = std::make_unique<SampleCollector>();
  SampleCollector* played = collector.get();
  auto capturer = std::make_unique<RewindableChirp>(chirp);
  RewindableChirp* capture = capturer.get();
  MediaSide alice(std::move(capturer), nullptr);
  MediaSide bob_side(nullptr, std::move(collector));
  ASSERT_TRUE(alice.threads.factory());
  ASSERT_TRUE(bob_side.threads.factory());
  bob_side.adm->StartThread();  // renders only once bob plays out

  auto bench = std::make_unique<RoomClientBench>(std::map<std::string, std::string>(), false, "", true);
  ASSERT_TRUE(bench->started());
  vexo_test::SfuMediaRelay* relay = bench->service().media_relay();
  ASSERT_NE(relay, nullptr);
  test::RoomJournal journal;
  RoomClientBench* bench_ptr = bench.get();
  MediaSide* alice_ptr = &alice;
  SetRtcContextMaker([&journal, relay, alice_ptr]() -> std::unique_ptr<IRtcContext> {
    return std::make_unique<RealMediaEngineContext>(&journal, relay, alice_ptr);
  });
  SetRtcRoomMaker([bench_ptr](IRtcContext* context) -> std::unique_ptr<IRtcRoom> {
    auto roomContext = std::make_shared<VexoRoomContextImp>(
        context, rtc::Thread::Current(), internal::RoomClientPort::Make(bench_ptr->Environment()));
    return std::make_unique<VexoRoomImp>(context, roomContext, DefaultRoomUserMakers(),
                                         [] { return rtc::MonotonicNanos(); });
  });

  engine_test::RecordingHandler handler;
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  engine->initialize(EngineContext());
  engine->setEventHandler(&handler);

  RtcConnection connection;
  connection.roomId = "7";
  connection.userId = "alice";
  RtcAuthInfo auth;
  auth.appId = "app1";
  auth.token = "secret-token";
  ASSERT_EQ(engine->joinRoom(connection, auth, RtcRoomConfigInfo(), RoomMediaOptions()), 0);
  ASSERT_TRUE(Saw(handler, "join[7/alice]")) << ::testing::PrintToString(handler.events());
  ASSERT_EQ(engine->muteLocalAudioStream(false), 0);
  ASSERT_TRUE(Saw(handler, "audioPublish[7/alice](", "(1,2,")) << ::testing::PrintToString(handler.events());

  // Bob joins and subscribes alice's microphone.
  auto bob = bench->MakeClient();
  // Room template 0: each audio stream is consumed on its own (the default
  // template takes audio only through the service's fixed audio channels,
  // which the relay does not serve).
  nlohmann::json perStreamAudio = nlohmann::json::object();
  perStreamAudio["roomTemplate"] = 0;
  bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob", perStreamAudio),
                relay->WrapClientFactory(bob_side.threads.factory()));
  ASSERT_TRUE(bench->listener(bob).WaitForEvent(34, 1, ::test::kLongWaitMs));
  std::string stream;
  ASSERT_TRUE(::test::WaitUntil([&] { return !(stream = bench->service().StreamOf("alice", "audio")).empty(); }));
  ASSERT_TRUE(bob->subscribeStreams(nlohmann::json{{"streamIds", {stream}}}.dump()));
  ExpectChirpCarried(&dir, chirp, relay, &alice, capture, played, "played_first");
  EXPECT_GT(relay->ReceivedFrom(bench->service().PublisherSsrcOf(stream)), 100u);

  // Both statistics reports show the stream: the engine's one local entry
  // comes from its "outbound-rtp" audio entry (it sends no video; its rate
  // is 0 again once the chirp ended) and its totals count what it sent;
  // bob's report has the "inbound-rtp" entry of the consumed SSRC.
  EXPECT_TRUE(::test::WaitUntil(
      [&] {
        const std::vector<RtcLocalStats> local = handler.last_local();
        return handler.last_stats_totals().sentBytes > 0 && local.size() == 1 && local[0].width == 0 &&
               local[0].audioSampleRate == 48000;
      },
      ::test::kLongWaitMs))
      << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(
      ReceivedInStats(bob, bench->service().SsrcOf(stream), vexo_test::FakeRoomService::NumericPeerId("alice")));

  // Data through the relay: a data stream published under alice's peer (as
  // a data producer of the service's would; the SDK consumes data streams
  // and produces none) reaches bob's data consumer over the SCTP
  // association of his receive transport with the relay.
  const std::string data_stream = "7.alice.900.1";
  ASSERT_TRUE(bob->subscribeStreamsByInfo(
      nlohmann::json{{"subInfos", {{{"streamId", data_stream}, {"spatialLayer", 0}, {"subModel", 1}}}}}.dump()));
  ASSERT_TRUE(::test::WaitUntil(
      [&] { return bench->service().CountRequests("2", vexo::client::signal::kSignalSubscribeStreamsByInfo) > 0; },
      ::test::kLongWaitMs));
  ASSERT_EQ(bench->service().PublishStream("alice", "data", data_stream), data_stream);
  int sctp_stream = -1;
  ASSERT_TRUE(::test::WaitUntil(
      [&] { return (sctp_stream = bench->service().DataStreamIdOf("2", data_stream)) >= 0; }, ::test::kLongWaitMs));
  const std::string expected_message = data_stream + "|chat|hello from alice's peer";
  // Sent until one arrives: the relay's end of the stream opens with the
  // association, which may be up a moment before bob's consumer listens.
  EXPECT_TRUE(::test::WaitUntil(
      [&] {
        relay->SendData(TransportOf(relay, "recv-2-"), sctp_stream, "chat", "hello from alice's peer");
        return !bench->listener(bob).data_messages().empty();
      },
      ::test::kLongWaitMs));
  for (const std::string& message : bench->listener(bob).data_messages()) EXPECT_EQ(message, expected_message);

  // Alice leaves: the relay closes her transports; she joins again,
  // publishes again, bob subscribes the new stream and hears the chirp again.
  ASSERT_EQ(engine->leaveRoom(connection), 0);
  ASSERT_TRUE(Saw(handler, "leave[")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(::test::WaitUntil([&] { return TransportOf(relay, "send-alice-").empty(); }))
      << ::testing::PrintToString(relay->TransportIds());
  alice.adm->StopThread();
  ASSERT_EQ(engine->joinRoom(connection, auth, RtcRoomConfigInfo(), RoomMediaOptions()), 0);
  ASSERT_TRUE(Saw(handler, "join[7/alice]", "", 2)) << ::testing::PrintToString(handler.events());
  ASSERT_EQ(engine->muteLocalAudioStream(false), 0);
  std::string again;
  ASSERT_TRUE(::test::WaitUntil(
      [&] { return (again = bench->service().StreamOf("alice", "audio")) != stream && !again.empty(); },
      ::test::kLongWaitMs));
  ASSERT_TRUE(bob->subscribeStreams(nlohmann::json{{"streamIds", {again}}}.dump()));
  ExpectChirpCarried(&dir, chirp, relay, &alice, capture, played, "played_after_rejoin");
  const uint32_t alice_peer = vexo_test::FakeRoomService::NumericPeerId("alice");
  EXPECT_TRUE(ReceivedInStats(bob, bench->service().SsrcOf(again), alice_peer));

  // Bob leaves: the relay closes his transports; he joins again, subscribes
  // alice's stream anew and hears the chirp once more.
  ASSERT_TRUE(bob->leaveRoom(0, 0, true));
  EXPECT_TRUE(::test::WaitUntil([&] { return TransportOf(relay, "recv-2-").empty(); }, ::test::kLongWaitMs))
      << ::testing::PrintToString(relay->TransportIds());
  bob->joinRoom(RoomClientBench::JoinRecord(7, 2, "bob", perStreamAudio),
                relay->WrapClientFactory(bob_side.threads.factory()));
  ASSERT_TRUE(bench->listener(bob).WaitForEvent(34, 2, ::test::kLongWaitMs));
  ASSERT_TRUE(bob->subscribeStreams(nlohmann::json{{"streamIds", {again}}}.dump()));
  ExpectChirpCarried(&dir, chirp, relay, &alice, capture, played, "played_after_subscriber_rejoin");
  EXPECT_TRUE(ReceivedInStats(bob, bench->service().SsrcOf(again), alice_peer));
  ASSERT_EQ(engine->leaveRoom(connection), 0);

  engine->setEventHandler(nullptr);
  VexoEngineImp::destroyInstance();
  EXPECT_TRUE(bob->leaveRoom(0, 0, true));
  bob.reset();
  bench.reset();
  SetRtcRoomMaker(nullptr);
  SetRtcContextMaker(nullptr);
  bob_side.adm->StopThread();
}

// Whether one of `lines` (the room observer's) is a statistics report with
// an "inbound-rtp" audio entry of `ssrc` that counts packets and names
// `publisher_peer`.
bool RoomReportShowsInbound(const std::vector<std::string>& lines, uint32_t ssrc, uint32_t publisher_peer) {
  const std::string prefix = "onSDKStatsReceived ";
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    const nlohmann::json stats = nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
    if (!stats.is_object()) continue;
    for (const auto& part : stats.items()) {
      if (!part.value().is_array()) continue;
      for (const nlohmann::json& entry : part.value()) {
        if (entry.is_object() && entry.value("type", "") == "inbound-rtp" && entry.value("kind", "") == "audio" &&
            entry.value("ssrc", uint64_t{0}) == ssrc && entry.value("packetsReceived", uint64_t{0}) > 100 &&
            entry.value("remotePeerId", uint64_t{0}) == publisher_peer) {
          return true;
        }
      }
    }
  }
  return false;
}

// The subscriber as the engine's own room (the engine's part below its
// process-wide shell): bob's room, on a thread standing in for his
// "sdk_thread", with a context of the real call and media engine over a
// device recording what it plays, subscribes alice's microphone once she
// publishes it; what it played follows the chirp; its statistics
// report names the consumed stream; both leave and join again and the chirp
// plays once more.
TEST(EngineEndToEndTest, TheEnginesRoomSubscribesAndPlaysTheMicrophone) {
  const std::string ffmpeg = ::test::FindTool("ffmpeg");
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  if (::test::RunCommand("/usr/bin/python3 -c 'import numpy'").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  ::test::TempDir dir("norvane_engine_room_media_e2e");
  const std::string chirp = dir.path() + "/chirp.wav";
  ASSERT_TRUE(::test::MakeChirp(ffmpeg, chirp));

  auto collector = std::make_unique<SampleCollector>();
  SampleCollector* played = collector.get();
  auto capturer = std::make_unique<RewindableChirp>(chirp);
  RewindableChirp* capture = capturer.get();
  MediaSide alice(std::move(capturer), nullptr);
  MediaSide bob_side(nullptr, std::move(collector));
  ASSERT_TRUE(alice.threads.factory());
  ASSERT_TRUE(bob_side.threads.factory());
  bob_side.adm->StartThread();

  auto bench = std::make_unique<RoomClientBench>(std::map<std::string, std::string>(), false, "", true);
  ASSERT_TRUE(bench->started());
  vexo_test::SfuMediaRelay* relay = bench->service().media_relay();
  ASSERT_NE(relay, nullptr);
  test::RoomJournal journal;
  RoomClientBench* bench_ptr = bench.get();
  MediaSide* alice_ptr = &alice;
  SetRtcContextMaker([&journal, relay, alice_ptr]() -> std::unique_ptr<IRtcContext> {
    return std::make_unique<RealMediaEngineContext>(&journal, relay, alice_ptr);
  });
  SetRtcRoomMaker([bench_ptr](IRtcContext* context) -> std::unique_ptr<IRtcRoom> {
    auto roomContext = std::make_shared<VexoRoomContextImp>(
        context, rtc::Thread::Current(), internal::RoomClientPort::Make(bench_ptr->Environment()));
    return std::make_unique<VexoRoomImp>(context, roomContext, DefaultRoomUserMakers(),
                                         [] { return rtc::MonotonicNanos(); });
  });

  // Bob's room joins first, so it hears alice's stream published.
  test::RoomJournal bob_journal;
  RealMediaEngineContext bob_context(&bob_journal, relay, &bob_side);
  room_media_test::RecordingRoomObserver bob_observer;
  std::unique_ptr<rtc::Thread> bob_sdk = rtc::Thread::Create();
  bob_sdk->SetName("bob_sdk_thread", nullptr);
  ASSERT_TRUE(bob_sdk->Start());
  std::unique_ptr<VexoRoomImp> bob_room;
  bob_sdk->Invoke<void>(RTC_FROM_HERE, [&] {
    auto roomContext = std::make_shared<VexoRoomContextImp>(
        &bob_context, rtc::Thread::Current(), internal::RoomClientPort::Make(bench->Environment()));
    bob_room = std::make_unique<VexoRoomImp>(&bob_context, roomContext, DefaultRoomUserMakers(),
                                             [] { return rtc::MonotonicNanos(); });
    bob_room->setObserver(&bob_observer);
  });
  RoomJoinParams bob_join;
  bob_join.roomId = "7";
  bob_join.userId = "bob";
  bob_join.appId = "app1";
  bob_join.token = "secret-token";
  auto bob_heard = [&](const std::string& line, size_t count) {
    return ::test::WaitUntil(
        [&] {
          const std::vector<std::string> lines = bob_observer.lines.Get();
          return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)) >= count;
        },
        ::test::kLongWaitMs);
  };
  auto bob_lines = [&] { return ::testing::PrintToString(bob_observer.lines.Get()); };
  ASSERT_EQ(bob_sdk->Invoke<int32_t>(RTC_FROM_HERE, [&] { return bob_room->joinRoom(bob_join); }), 0);
  ASSERT_TRUE(bob_heard("onJoinRoomSuccess", 1)) << bob_lines();

  engine_test::RecordingHandler handler;
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  engine->initialize(EngineContext());
  engine->setEventHandler(&handler);
  RtcConnection connection;
  connection.roomId = "7";
  connection.userId = "alice";
  RtcAuthInfo auth;
  auth.appId = "app1";
  auth.token = "secret-token";
  ASSERT_EQ(engine->joinRoom(connection, auth, RtcRoomConfigInfo(), RoomMediaOptions()), 0);
  ASSERT_TRUE(Saw(handler, "join[7/alice]")) << ::testing::PrintToString(handler.events());
  ASSERT_EQ(engine->muteLocalAudioStream(false), 0);
  ASSERT_TRUE(Saw(handler, "audioPublish[7/alice](", "(1,2,")) << ::testing::PrintToString(handler.events());

  // Bob's room hears alice's microphone announced and, asked as an
  // application asks in this room template, subscribes it and plays the
  // chirp.
  auto bob_subscribes = [&](size_t announced) {
    ASSERT_TRUE(bob_heard("muteAudio alice 0", announced)) << bob_lines();
    ASSERT_EQ(bob_sdk->Invoke<int32_t>(RTC_FROM_HERE, [&] { return bob_room->muteRemoteAudioStream("alice", false); }),
              0);
  };
  bob_subscribes(1);
  ExpectChirpCarried(&dir, chirp, relay, &alice, capture, played, "room_played_first", "recv-bob-");

  // Bob's room reports the consumed stream (its report comes with the
  // ticks the engine would give it once a second).
  const uint32_t alice_peer = vexo_test::FakeRoomService::NumericPeerId("alice");
  auto reports_stream = [&](const std::string& stream) {
    int64_t last_tick_ms = 0;
    const bool seen = ::test::WaitUntil(
        [&] {
          if (rtc::MonotonicMillis() - last_tick_ms >= 1000) {
            last_tick_ms = rtc::MonotonicMillis();
            bob_sdk->Invoke<void>(RTC_FROM_HERE, [&] { bob_room->onTimerTick(); });
          }
          return RoomReportShowsInbound(bob_observer.lines.Get(), bench->service().SsrcOf(stream), alice_peer);
        },
        ::test::kLongWaitMs);
    EXPECT_TRUE(seen) << bob_lines();
    return seen;
  };
  std::string stream;
  ASSERT_TRUE(::test::WaitUntil([&] { return !(stream = bench->service().StreamOf("alice", "audio")).empty(); }));
  EXPECT_TRUE(reports_stream(stream));

  // Both leave; bob's room joins again, then the engine, which publishes
  // anew: bob's room subscribes the new stream and plays the chirp once
  // more. (Bob's room joins first: the stand-in service announces streams
  // as they are published, not in its join answer.)
  ASSERT_EQ(bob_sdk->Invoke<int32_t>(RTC_FROM_HERE, [&] { return bob_room->leaveRoom(); }), 0);
  ASSERT_TRUE(bob_heard("onLeaveRoom", 1)) << bob_lines();
  ASSERT_EQ(engine->leaveRoom(connection), 0);
  ASSERT_TRUE(Saw(handler, "leave[")) << ::testing::PrintToString(handler.events());
  EXPECT_TRUE(::test::WaitUntil(
      [&] { return TransportOf(relay, "recv-bob-").empty() && TransportOf(relay, "send-alice-").empty(); },
      ::test::kLongWaitMs))
      << ::testing::PrintToString(relay->TransportIds());
  bob_observer.lines.Take();
  ASSERT_EQ(bob_sdk->Invoke<int32_t>(RTC_FROM_HERE, [&] { return bob_room->joinRoom(bob_join); }), 0);
  ASSERT_TRUE(bob_heard("onJoinRoomSuccess", 1)) << bob_lines();
  ASSERT_EQ(engine->joinRoom(connection, auth, RtcRoomConfigInfo(), RoomMediaOptions()), 0);
  ASSERT_TRUE(Saw(handler, "join[7/alice]", "", 2)) << ::testing::PrintToString(handler.events());
  ASSERT_EQ(engine->muteLocalAudioStream(false), 0);
  std::string again;
  ASSERT_TRUE(::test::WaitUntil(
      [&] { return (again = bench->service().StreamOf("alice", "audio")) != stream && !again.empty(); },
      ::test::kLongWaitMs));
  bob_subscribes(1);
  ExpectChirpCarried(&dir, chirp, relay, &alice, capture, played, "room_played_after_rejoin", "recv-bob-");
  EXPECT_TRUE(reports_stream(again));

  ASSERT_EQ(engine->leaveRoom(connection), 0);
  engine->setEventHandler(nullptr);
  VexoEngineImp::destroyInstance();
  bob_sdk->Invoke<void>(RTC_FROM_HERE, [&] {
    bob_room->leaveRoom();
    bob_room.reset();
  });
  bob_sdk->Stop();
  bench.reset();
  SetRtcRoomMaker(nullptr);
  SetRtcContextMaker(nullptr);
  bob_side.adm->StopThread();
}

}  // namespace
}  // namespace VexoEngine
