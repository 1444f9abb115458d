/*
 * Drives RtpVideoSender through the transport controller that creates it, with recording fakes for
 * the network, the FEC controller, frame counts, layer indication and the process thread. The
 * fixture answers configuration keys from a map, builds a fresh global configuration per sender,
 * and sends VP8 frames 3000 RTP ticks apart on a simulated clock, so rates, timers and counts can
 * be read exactly. The tests run from construction, where FEC schemes are chosen or dropped with a
 * logged warning, through configuration calls and frames, to rates and feedback. The last test
 * uses the system clock and the real pacer to watch history culling and early retransmission over
 * RTX.
 */
#include "call/rtp_video_sender.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/event.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

constexpr uint32_t kSsrc1 = 1111;
constexpr uint32_t kSsrc2 = 2222;
constexpr uint32_t kRsSsrc1 = 3111;
constexpr uint32_t kRsSsrc2 = 3222;
constexpr uint32_t kFlexSsrc1 = 4111;
constexpr int kPayloadType = 96;
constexpr int kRedPayloadType = 116;
constexpr int kUlpfecPayloadType = 117;
constexpr int kRsPayloadType = 118;
constexpr int kFlexPayloadType = 119;
constexpr uint8_t kRtcpApp = 204;

// Keeps every RTP and RTCP packet the modules hand to the network.
class RecordingTransport : public Transport {
 public:
  // Called from the pacer's thread as well as the test's, hence the mutex around every access.
  bool SendRtp(const uint8_t* packet, size_t length, const PacketOptions&) override {
    std::lock_guard<std::mutex> guard(mutex_);
    rtp_.emplace_back(packet, packet + length);
    return true;
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    std::lock_guard<std::mutex> guard(mutex_);
    rtcp_.emplace_back(packet, packet + length);
    return true;
  }
  size_t rtp_count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rtp_.size();
  }
  // Returns a copy, so the caller keeps it after the lock is released and more packets arrive.
  std::vector<uint8_t> rtp_packet(size_t index) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return rtp_[index];
  }
  // APP packets of `sub_type` in every compound packet sent so far.
  std::vector<std::vector<uint8_t>> AppPackets(uint8_t sub_type) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::vector<uint8_t>> found;
    for (const auto& compound : rtcp_) {
      size_t offset = 0;
      // Walks a compound packet header by header; the length field counts 32-bit words less one,
      // so a value of 4 means 20 bytes. A header whose stated size runs past the packet ends that
      // compound.
      while (offset + 4 <= compound.size()) {
        const size_t size = 4 * ((compound[offset + 2] << 8 | compound[offset + 3]) + 1);
        if (offset + size > compound.size()) break;
        // Packet type 204 is APP; its sub-type sits in the low five bits of the first byte.
        if (compound[offset + 1] == kRtcpApp && (compound[offset] & 0x1F) == sub_type) {
          found.emplace_back(compound.begin() + offset, compound.begin() + offset + size);
        }
        offset += size;
      }
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> rtp_;
  std::vector<std::vector<uint8_t>> rtcp_;
};

// Proposes a fixed share for the encoder and asks the sender for its rates,
// as FEC controllers do.
class RecordingFecController : public FecController {
 public:
  void SetProtectionCallback(VCMProtectionCallback* callback) override { callback_ = callback; }
  void SetProtectionMethod(bool enable_fec, bool enable_nack) override {
    fec_enabled = enable_fec;
    nack_enabled = enable_nack;
  }
  void UpdateRedundancyRate(float rate) override { redundancy_rates.push_back(rate); }
  uint32_t UpdateFecRates(uint32_t bitrate_bps, int, uint8_t fraction_lost,
                          std::vector<bool> loss_mask, int64_t rtt_ms) override {
    payload_rates.push_back(bitrate_bps);
    losses.push_back(fraction_lost);
    rtts.push_back(rtt_ms);
    masks.push_back(std::move(loss_mask));
    FecProtectionParams params;
    uint32_t video = 0, nack = 0, fec = 0;
    // Once the sender has handed over its callback, this answers like a real controller by asking
    // for protection from inside the update.
    if (callback_) callback_->ProtectionRequest(&params, &params, &video, &nack, &fec);
    // An answer_bps of zero echoes the payload rate, leaving the whole payload to the encoder.
    return answer_bps ? answer_bps : bitrate_bps;
  }
  void OnGetPadding() override {}
  void UpdateWithEncodedData(size_t, int) override { ++encoded_frames; }
  bool UseLossVectorMask() override { return use_loss_mask; }

  uint32_t answer_bps = 0;
  bool use_loss_mask = false;
  bool fec_enabled = false;
  bool nack_enabled = false;
  int encoded_frames = 0;
  std::vector<float> redundancy_rates;
  std::vector<uint32_t> payload_rates;
  std::vector<uint8_t> losses;
  std::vector<int64_t> rtts;
  std::vector<std::vector<bool>> masks;

 private:
  VCMProtectionCallback* callback_ = nullptr;
};

class RecordingFrameCounts : public FrameCountObserver {
 public:
  void FrameCountUpdated(const FrameCounts& counts, uint32_t ssrc) override {
    // Only the latest counts per SSRC are kept.
    counts_[ssrc] = counts;
  }
  std::map<uint32_t, FrameCounts> counts_;
};

class RecordingLayerCallback : public VideoSpatialLayerIndicatorCallback {
 public:
  void OnSpatialLayerIndicator(int layer_index, uint32_t ssrc) override {
    calls.emplace_back(layer_index, ssrc);
  }
  std::vector<std::pair<int, uint32_t>> calls;
};

class RecordingProcessThread : public ProcessThread {
 public:
  void Start() override {}
  void Stop() override {}
  void WakeUp(Module*) override {}
  void PostTask(std::unique_ptr<QueuedTask>) override {}
  // Records each module with the function it was registered from and forgets it on deregistration,
  // so a test sees what is still registered.
  void RegisterModule(Module* module, const rtc::Location& from) override {
    modules.push_back(module);
    locations.push_back(from.function_name());
  }
  void DeRegisterModule(Module* module) override {
    modules.erase(std::remove(modules.begin(), modules.end(), module), modules.end());
  }
  std::vector<Module*> modules;
  std::vector<std::string> locations;
};

RtpConfig BaseConfig(std::vector<uint32_t> ssrcs, const std::string& codec = "VP8") {
  RtpConfig rtp;
  rtp.ssrcs = std::move(ssrcs);
  rtp.payload_name = codec;
  rtp.payload_type = kPayloadType;
  rtp.c_name = "video77";
  // A NACK history, so the FEC controller is told NACK is on and sent packets stay available for
  // resending.
  rtp.nack.rtp_history_ms = 1000;
  return rtp;
}

class RtpVideoSenderTest : public ::testing::Test {
 protected:
  RtpVideoSenderTest() : task_queue_factory_(CreateDefaultTaskQueueFactory()) {
    // Parts that read the process-wide configuration must not see this
    // test's answers: build it before the hook goes in.
    VexoGlobalConfig::GetInstance();
    // Every lookup goes to config_values_, so a test turns a feature on by setting its key before
    // Create.
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_values_.find(key);
      return it == config_values_.end() ? std::string() : it->second;
    });
    controller_ = std::make_unique<RtpTransportControllerSend>(
        &clock_, nullptr, nullptr, nullptr, BitrateConstraints{30000, 300000, 2000000},
        ProcessThread::Create("PacerThread"), task_queue_factory_.get());
  }
  ~RtpVideoSenderTest() override {
    // The controller goes before the hook is removed, so nothing it runs reads a hook that is
    // gone.
    controller_.reset();
    SetConfigValueHook(nullptr);
  }

  RtpVideoSender* Create(RtpConfig rtp) {
    // Replacing global_ frees the configuration the previous sender was given. This is why the
    // looping tests destroy each sender before the next Create.
    global_ = VexoGlobalConfig::CreateForTesting();
    RtpVideoSenderConfig config;
    config.clock = &clock_;
    config.rtp_config = std::move(rtp);
    config.send_transport = &transport_;
    config.observers.frame_count_observer = &frame_counts_;
    // Stream key 77 is where the peer-feedback test looks its records up.
    config.stream_key = 77;
    config.global_config = global_.get();
    auto fec = std::make_unique<RecordingFecController>();
    // Ownership goes with the config; fec_ is only a pointer to it, used to inspect what the
    // sender asked.
    fec_ = fec.get();
    config.fec_controller = std::move(fec);
    return controller_->CreateRtpVideoSender(std::move(config));
  }

  EncodedImageCallback::Result SendFrame(RtpVideoSender* sender, int spatial_index,
                                         VideoFrameType type = VideoFrameType::kVideoFrameDelta,
                                         size_t size = 1200) {
    // The image points into payload_, which stays alive after the call returns.
    payload_.assign(size, 0x42);
    EncodedImage image;
    image.set_buffer(payload_.data(), payload_.size());
    image.set_size(payload_.size());
    // Each frame advances 3000 ticks, so timestamps are distinct and increasing and tests can
    // compare against timestamp_.
    timestamp_ += 3000;
    image.SetTimestamp(timestamp_);
    image.capture_time_ms_ = clock_.NowMs();
    image._frameType = type;
    image.SetSpatialIndex(spatial_index);
    CodecSpecificInfo info;
    info.codecType = kVideoCodecVP8;
    return sender->OnEncodedImage(image, &info, nullptr);
  }

  ::test::SimulatedClock clock_{1000000};
  std::map<std::string, std::string> config_values_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<TaskQueueFactory> task_queue_factory_;
  RecordingTransport transport_;
  RecordingFrameCounts frame_counts_;
  RecordingFecController* fec_ = nullptr;
  std::unique_ptr<RtpTransportControllerSend> controller_;
  std::vector<uint8_t> payload_;
  uint32_t timestamp_ = 0;
};

// ---- Construction: which FEC protects which stream.

TEST_F(RtpVideoSenderTest, FlexfecWithRsFecBuildsOnlyTheRsFecSendersWithOneWarning) {
  RtpConfig rtp = BaseConfig({kSsrc1});
  rtp.flexfec.payload_type = kFlexPayloadType;
  rtp.flexfec.ssrcs = {kFlexSsrc1};
  rtp.flexfec.protected_media_ssrcs = {kSsrc1};
  rtp.RSfec.payload_type = kRsPayloadType;
  rtp.RSfec.ssrcs = {kRsSsrc1};
  rtp.RSfec.protected_media_ssrcs = {kSsrc1};
  test::ScopedLogCapture log;
  RtpVideoSender* sender = Create(rtp);
  // RS-FEC wins: FlexFEC gets no sender, and the warning is written exactly once.
  EXPECT_TRUE(sender->flexfec_senders().empty());
  ASSERT_EQ(sender->rs_fec_senders().size(), 1u);
  EXPECT_EQ(sender->rs_fec_senders()[0]->protected_media_ssrc(), kSsrc1);
  EXPECT_EQ(log.Count("FlexFEC is enabled, but RSFEC isEnable. Therefore disabling FlexFEC.",
                      rtc::LS_WARNING),
            1u);
  EXPECT_TRUE(log.Contains("[FEC] New RSfecSender pt:118 ssrc:3111 protect:1111"));
  // The FEC controller hears that both FEC and NACK are on, NACK coming from the configured
  // history.
  EXPECT_TRUE(fec_->fec_enabled);
  EXPECT_TRUE(fec_->nack_enabled);
}

TEST_F(RtpVideoSenderTest, RsFecOnTheSecondSsrcLeavesUlpfecOnTheFirstOnly) {
  RtpConfig rtp = BaseConfig({kSsrc1, kSsrc2});
  rtp.ulpfec.red_payload_type = kRedPayloadType;
  rtp.ulpfec.ulpfec_payload_type = kUlpfecPayloadType;
  rtp.RSfec.payload_type = kRsPayloadType;
  rtp.RSfec.ssrcs = {kRsSsrc2};
  rtp.RSfec.protected_media_ssrcs = {kSsrc2};
  test::ScopedLogCapture log;
  RtpVideoSender* sender = Create(rtp);
  ASSERT_EQ(sender->rs_fec_senders().size(), 1u);
  EXPECT_EQ(sender->rs_fec_senders()[0]->fec_ssrc(), kRsSsrc2);
  // Stream 0, which RS-FEC does not protect, logs that RS-FEC is off for its SSRC and keeps RED
  // and ULPFEC. Stream 1 loses both, with the warning below.
  EXPECT_TRUE(log.Contains("[rqfec] Disable rqfec Ssrc:1111"));
  EXPECT_EQ(sender->red_payload_type(0), kRedPayloadType);
  EXPECT_EQ(sender->ulpfec_payload_type(0), kUlpfecPayloadType);
  EXPECT_FALSE(sender->red_payload_type(1));
  EXPECT_FALSE(sender->ulpfec_payload_type(1));
  EXPECT_TRUE(log.Contains("Both FlexFEC and ULPFEC are configured. Disabling ULPFEC."));
}

TEST_F(RtpVideoSenderTest, UlpfecSurvivesNackOnlyForCodecsWithPictureIds) {
  struct Case {
    const char* codec;
    int red;
    int ulpfec;
    bool kept;
    const char* warning;
  };
  const Case cases[] = {
      {"H264", kRedPayloadType, kUlpfecPayloadType, false,
       "Transmitting payload type without picture ID using NACK+ULPFEC is a waste of bandwidth"},
      {"VP8", kRedPayloadType, kUlpfecPayloadType, true, nullptr},
      {"VP9", kRedPayloadType, kUlpfecPayloadType, true, nullptr},
      {"VP8", kRedPayloadType, -1, false,
       "Only RED or only ULPFEC enabled, but not both. Disabling both."},
  };
  // H264 has no picture ID, so ULPFEC with NACK is dropped for it, while VP8 and VP9 keep it. RED
  // without ULPFEC (payload type -1) disables both.
  for (const Case& c : cases) {
    RtpConfig rtp = BaseConfig({kSsrc1}, c.codec);
    rtp.ulpfec.red_payload_type = c.red;
    rtp.ulpfec.ulpfec_payload_type = c.ulpfec;
    test::ScopedLogCapture log;
    RtpVideoSender* sender = Create(rtp);
    EXPECT_EQ(sender->ulpfec_payload_type(0).has_value(), c.kept) << c.codec;
    EXPECT_EQ(sender->red_payload_type(0).has_value(), c.kept) << c.codec;
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << c.codec;
    }
    // Destroyed before the next Create replaces global_ and fec_.
    controller_->DestroyRtpVideoSender(sender);
  }
}

TEST_F(RtpVideoSenderTest, IncompleteFecConfigurationsAreDisabledWithTheirWarning) {
  struct Case {
    std::vector<uint32_t> fec_ssrcs;
    std::vector<uint32_t> protected_ssrcs;
    const char* warning;
  };
  // A missing FEC SSRC, a missing protected SSRC, and mismatched counts each disable RS-FEC with
  // their own warning.
  const Case cases[] = {
      {{}, {kSsrc1}, "RSFEC is enabled, but no RSFEC SSRC given. Therefore disabling RSFEC."},
      {{kRsSsrc1}, {}, "RSFEC is enabled, but no protected media SSRC given."},
      {{kRsSsrc1, kRsSsrc2}, {kSsrc1},
       "RSFEC is enabled, but protected SSRC number : 1 NotEqual RSFEC SSRC number: 2"},
  };
  for (const Case& c : cases) {
    RtpConfig rtp = BaseConfig({kSsrc1});
    rtp.RSfec.payload_type = kRsPayloadType;
    rtp.RSfec.ssrcs = c.fec_ssrcs;
    rtp.RSfec.protected_media_ssrcs = c.protected_ssrcs;
    test::ScopedLogCapture log;
    RtpVideoSender* sender = Create(rtp);
    EXPECT_TRUE(sender->rs_fec_senders().empty());
    EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << c.warning;
    controller_->DestroyRtpVideoSender(sender);
  }
}

// ---- Configuration calls.

TEST_F(RtpVideoSenderTest, TransportOverheadShrinksOnlyPacketsThatWouldNotFit) {
  struct Case {
    size_t configured;
    size_t expected;
  };
  for (const Case& c : {Case{1200, 1200}, Case{1460, 1440}}) {
    RtpConfig rtp = BaseConfig({kSsrc1});
    rtp.max_packet_size = c.configured;
    RtpVideoSender* sender = Create(rtp);
    // 60 bytes of transport overhead bring 1460 down to 1440, while 1200 already fits.
    controller_->OnTransportOverheadChanged(60);
    EXPECT_EQ(sender->module_for_testing(0)->MaxRtpPacketSize(), c.expected);
    controller_->DestroyRtpVideoSender(sender);
  }
}

TEST_F(RtpVideoSenderTest, DestroyingAnUnknownSenderChangesNothing) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  // An address the controller never handed out must be ignored rather than destroyed.
  controller_->DestroyRtpVideoSender(reinterpret_cast<RtpVideoSender*>(&transport_));
  // Still owned: it still takes the overhead.
  controller_->OnTransportOverheadChanged(100);
  EXPECT_EQ(sender->module_for_testing(0)->MaxRtpPacketSize(), 1400u);
  // 500 bytes or more never reaches the senders.
  controller_->OnTransportOverheadChanged(500);
  EXPECT_EQ(sender->module_for_testing(0)->MaxRtpPacketSize(), 1400u);
}

TEST_F(RtpVideoSenderTest, ActivityFollowsTheModules) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1, kSsrc2}));
  // A new sender sends nothing until it is activated.
  EXPECT_FALSE(sender->IsActive());
  EXPECT_FALSE(sender->module_for_testing(0)->Sending());
  // Activity is set per module; the sender counts as active when any module is.
  sender->SetActiveModules({false, true});
  EXPECT_TRUE(sender->IsActive());
  EXPECT_FALSE(sender->module_for_testing(0)->SendingMedia());
  EXPECT_TRUE(sender->module_for_testing(1)->SendingMedia());
  sender->SetActive(false);
  EXPECT_FALSE(sender->IsActive());
  EXPECT_FALSE(sender->module_for_testing(1)->Sending());
  // Losing the network turns RTCP off in the modules, and its return restores compound RTCP.
  sender->OnNetworkAvailability(false);
  EXPECT_EQ(sender->module_for_testing(0)->RTCP(), RtcpMode::kOff);
  sender->OnNetworkAvailability(true);
  EXPECT_EQ(sender->module_for_testing(0)->RTCP(), RtcpMode::kCompound);
}

TEST_F(RtpVideoSenderTest, ModulesLeaveTheProcessThreadAtTheLatestWithTheSender) {
  RecordingProcessThread thread;
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1, kSsrc2}));
  // One registration per module, each tagged with the registering function.
  sender->RegisterProcessThread(&thread);
  ASSERT_EQ(thread.modules.size(), 2u);
  EXPECT_EQ(thread.modules[1], sender->module_for_testing(1));
  EXPECT_EQ(thread.locations[0], "RegisterProcessThread");
  sender->DeRegisterProcessThread();
  EXPECT_TRUE(thread.modules.empty());
  sender->RegisterProcessThread(&thread);
  // Destroying the sender while it is registered must take its modules off the thread.
  controller_->DestroyRtpVideoSender(sender);
  EXPECT_TRUE(thread.modules.empty());
}

TEST_F(RtpVideoSenderTest, SuspendedStatesContinueTheNumbering) {
  RtpConfig rtp = BaseConfig({kSsrc1});
  rtp.rtx.ssrcs = {5111};
  rtp.rtx.payload_type = 97;
  rtp.RSfec.payload_type = kRsPayloadType;
  rtp.RSfec.ssrcs = {kRsSsrc1};
  rtp.RSfec.protected_media_ssrcs = {kSsrc1};
  RtpVideoSender* first = Create(rtp);
  first->SetActive(true);
  ASSERT_EQ(SendFrame(first, 0).error, EncodedImageCallback::Result::OK);
  // States cover the media, RTX and RS-FEC SSRCs; the payload state has counted one frame.
  const std::map<uint32_t, RtpState> states = first->GetRtpStates();
  const std::map<uint32_t, RtpPayloadState> payload = first->GetRtpPayloadStates();
  ASSERT_EQ(states.count(kSsrc1), 1u);
  ASSERT_EQ(states.count(5111u), 1u);
  ASSERT_EQ(states.count(kRsSsrc1), 1u);
  EXPECT_EQ(payload.at(kSsrc1).shared_frame_id, 1);
  controller_->DestroyRtpVideoSender(first);

  global_ = VexoGlobalConfig::CreateForTesting();
  RtpVideoSenderConfig config;
  config.clock = &clock_;
  config.rtp_config = rtp;
  config.send_transport = &transport_;
  // Handing both maps to the next sender resumes sequence numbers, start timestamps and frame ids
  // where the first left off, including for the RS-FEC SSRC.
  config.suspended_ssrcs = states;
  config.payload_states = payload;
  config.global_config = global_.get();
  config.fec_controller = std::make_unique<RecordingFecController>();
  RtpVideoSender* second = controller_->CreateRtpVideoSender(std::move(config));
  EXPECT_EQ(second->module_for_testing(0)->SequenceNumber(), states.at(kSsrc1).sequence_number);
  EXPECT_EQ(second->module_for_testing(0)->StartTimestamp(), states.at(kSsrc1).start_timestamp);
  EXPECT_EQ(second->GetRtpPayloadStates().at(kSsrc1).shared_frame_id, 1);
  const std::map<uint32_t, RtpState> continued = second->GetRtpStates();
  EXPECT_EQ(continued.at(kRsSsrc1).sequence_number, states.at(kRsSsrc1).sequence_number);
  EXPECT_EQ(continued.at(kRsSsrc1).start_timestamp, states.at(kRsSsrc1).start_timestamp);
}

// ---- Frames.

TEST_F(RtpVideoSenderTest, FramesThatReachNoSendingModuleFail) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1, kSsrc2}));
  // An inactive sender refuses the frame, and the FEC controller never hears of it.
  EXPECT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::ERROR_SEND_FAILED);
  EXPECT_EQ(fec_->encoded_frames, 0);  // refused before anything else
  sender->SetActive(true);
  // Sequence numbers are taken after activation, to show that refused frames consume none.
  const uint16_t first_sequence = sender->module_for_testing(0)->SequenceNumber();
  const uint16_t second_sequence = sender->module_for_testing(1)->SequenceNumber();
  // Indexes past the two streams, or negative ones, fail without taking a sequence number or
  // counting a frame.
  for (int spatial_index : {2, 7, -1}) {
    EXPECT_EQ(SendFrame(sender, spatial_index).error,
              EncodedImageCallback::Result::ERROR_SEND_FAILED)
        << spatial_index;
  }
  EXPECT_EQ(sender->module_for_testing(0)->SequenceNumber(), first_sequence);
  EXPECT_EQ(sender->module_for_testing(1)->SequenceNumber(), second_sequence);
  EXPECT_TRUE(frame_counts_.counts_.empty());

  const EncodedImageCallback::Result sent = SendFrame(sender, 1);
  EXPECT_EQ(sent.error, EncodedImageCallback::Result::OK);
  // The frame id is the frame's RTP timestamp: its capture timestamp plus the module's start
  // timestamp.
  EXPECT_EQ(sent.frame_id, timestamp_ + sender->module_for_testing(1)->StartTimestamp());
  EXPECT_NE(sender->module_for_testing(1)->SequenceNumber(), second_sequence);
}

TEST_F(RtpVideoSenderTest, KeyFramesAreCountedForTheirStreamOnly) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1, kSsrc2}));
  sender->SetActive(true);
  ASSERT_EQ(SendFrame(sender, 1, VideoFrameType::kVideoFrameKey).error,
            EncodedImageCallback::Result::OK);
  ASSERT_EQ(SendFrame(sender, 1).error, EncodedImageCallback::Result::OK);
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  // The key frame and the first delta frame went to SSRC 2222 only; 1111 counts just its own delta
  // frame.
  EXPECT_EQ(frame_counts_.counts_[kSsrc2].key_frames, 1);
  EXPECT_EQ(frame_counts_.counts_[kSsrc2].delta_frames, 1);
  EXPECT_EQ(frame_counts_.counts_[kSsrc1].key_frames, 0);
  EXPECT_EQ(frame_counts_.counts_[kSsrc1].delta_frames, 1);
}

TEST_F(RtpVideoSenderTest, TheLayoutGoesOutOnceWithTheFirstSentFrame) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  sender->SetActive(true);
  VideoStream stream;
  stream.width = 640;
  stream.height = 360;
  sender->OnVideoStreamLayout({stream});
  VideoStream ignored;
  ignored.width = 1;
  sender->OnVideoStreamLayout({ignored});  // the first layout stays
  RtpRtcp* module = sender->module_for_testing(0);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
    clock_.AdvanceMs(5);
    // A compound report after each frame gives the layout message several chances to go out.
    module->SendRTCP(kRtcpReport);
  }
  // One reliable layout message (APP 15), sent once and waiting for its
  // acknowledgement.
  const auto layouts = transport_.AppPackets(15);
  ASSERT_EQ(layouts.size(), 1u);
}

// ---- Rates.

TEST_F(RtpVideoSenderTest, BitrateUpdateSplitsTheTargetAndAsksForProtection) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  // The controller keeps 900,000 of the 1,000,000 payload for the encoder.
  fec_->answer_bps = 900000;
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(1000000);
  update.packet_loss_ratio = 2.0;  // saturates
  update.round_trip_time = TimeDelta::Micros(40600);
  sender->OnBitrateUpdated(update, 30);
  ASSERT_EQ(fec_->payload_rates.size(), 1u);
  EXPECT_EQ(fec_->payload_rates[0], 1000000u);
  // A loss ratio of 2.0 saturates to 255, and a 40.6 ms round trip rounds to 41.
  EXPECT_EQ(fec_->losses[0], 255);
  EXPECT_EQ(fec_->rtts[0], 41);
  // No media sent yet: no packetization overhead to take.
  EXPECT_EQ(sender->GetPayloadBitrateBps(), 900000u);
  // Protection is the 100,000 between the target and the controller's 900,000.
  EXPECT_EQ(sender->GetProtectionBitrateBps(), 100000u);

  sender->SetFecAllowed(false);
  sender->OnBitrateUpdated(update, 30);
  EXPECT_EQ(fec_->payload_rates.size(), 2u);  // still asked
  // Without FEC the controller is still consulted, but the encoder gets the full 1,000,000 and
  // protection gets 0.
  EXPECT_EQ(sender->GetPayloadBitrateBps(), 1000000u);
  EXPECT_EQ(sender->GetProtectionBitrateBps(), 0u);
}

TEST_F(RtpVideoSenderTest, RedundancyRateLimitsRetransmissionsOnlyOnceATargetIsKnown) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  test::ScopedLogCapture log;
  sender->SetRedundancyLimit(20.0f);  // before any target
  // Before any target, the limit is logged as no limit and the rates as -1.
  EXPECT_TRUE(log.Contains("[RedundancyLimit] Video Send Refuse BitRate:-1 Retrans BitRate:-1 "
                           "Limit: Target BitRate:4294967295 RedundancyRate:20"));
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(1000000);
  sender->OnBitrateUpdated(update, 30);
  sender->UpdateRedundancyRate(20.0f);
  // 20 percent of the 1,000,000 target gives the same 2,000,000 limit as RedundancyLimitBps(10.0f,
  // 20.0f, 1000000).
  EXPECT_TRUE(log.Contains("Limit:2000000 Target BitRate:1000000 RedundancyRate:20"));
  // Over the 500 ms window 200,000 bytes would be 3.2 Mbit/s: refused under
  // the 2 Mbit/s limit, where 100,000 bytes (1.6 Mbit/s) pass.
  RateLimiter* limiter = sender->own_rate_limiter_for_testing();
  EXPECT_TRUE(limiter->TryUseRate(1));
  EXPECT_TRUE(limiter->TryUseRate(1));
  clock_.AdvanceMs(10);
  EXPECT_FALSE(limiter->TryUseRate(200000));
  EXPECT_TRUE(limiter->TryUseRate(100000));
  // This moves past the 500 ms window, so earlier usage no longer counts.
  clock_.AdvanceMs(600);
  sender->UpdateRedundancyRate(100.0f);
  EXPECT_TRUE(log.Contains("Limit:4294967295 Target BitRate:1000000 RedundancyRate:100"));
  // At 100 percent the limit is gone, so 200,000 bytes pass.
  EXPECT_TRUE(limiter->TryUseRate(200000));
  // SetRedundancyLimit and each UpdateRedundancyRate pass the rate on to the FEC controller.
  EXPECT_EQ(fec_->redundancy_rates, (std::vector<float>{20.0f, 20.0f, 100.0f}));
}

TEST_F(RtpVideoSenderTest, TheUrgentLayerBecomesStableAfterTheReferenceTimeAndIsAnnounced) {
  // Turns the layer indicator on through the fixture's configuration hook.
  config_values_["enable_video_layer_indicator_extension"] = "true";
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1, kSsrc2}));
  RecordingLayerCallback callback;
  sender->SetVideoSpatialLayerIndicatorCallback(&callback);
  SimulcastStream layer{};
  layer.maxBitrate = 1500;
  layer.targetBitrate = 1200;
  layer.minBitrate = 300;
  // Both layers share the same limits, so only their allocations tell them apart.
  sender->SetSimulcastStreams({layer, layer});
  sender->SetActive(true);

  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 300000);
  allocation.SetBitrate(1, 0, 1300000);
  // Both layers start pushing at the same clock time.
  sender->OnBitrateAllocationUpdated(allocation);
  ASSERT_EQ(SendFrame(sender, 1).error, EncodedImageCallback::Result::OK);
  // No layer is stable yet, so nothing is announced.
  EXPECT_TRUE(callback.calls.empty());
  // One millisecond past the 3 s reference time.
  clock_.AdvanceMs(3001);
  ASSERT_EQ(SendFrame(sender, 1).error, EncodedImageCallback::Result::OK);
  ASSERT_EQ(callback.calls.size(), 1u);
  // Layer 1 is announced together with its SSRC, 2222.
  EXPECT_EQ(callback.calls[0], std::make_pair(1, kSsrc2));

  // Layer 1 loses its rate: layer 0 becomes urgent; it has been pushing for
  // 3 s, so the next allocation announces it.
  VideoBitrateAllocation only_base;
  only_base.SetBitrate(0, 0, 300000);
  // The frame on layer 0 comes first, so its stability is checked before the allocation that drops
  // layer 1.
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  sender->OnBitrateAllocationUpdated(only_base);
  ASSERT_EQ(callback.calls.size(), 2u);
  EXPECT_EQ(callback.calls[1], std::make_pair(0, kSsrc1));
}

TEST_F(RtpVideoSenderTest, WithOneStreamNoLayerIndicationIsComputed) {
  config_values_["enable_video_layer_indicator_extension"] = "true";
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  sender->SetActive(true);
  test::ScopedLogCapture log(rtc::LS_VERBOSE);
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  // With a single stream, no indication is logged even at verbose level.
  EXPECT_FALSE(log.Contains("[VideoLayerIndication]"));
}

// ---- Feedback.

TEST_F(RtpVideoSenderTest, FeedbackLossMaskCountsOnlySentMediaPackets) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  fec_->use_loss_mask = true;
  auto packet = [](absl::optional<uint32_t> ssrc, uint16_t sequence, bool received) {
    PacketFeedback feedback;
    feedback.ssrc = ssrc;
    feedback.rtp_sequence_number = sequence;
    feedback.send_time_ms = 100;
    feedback.arrival_time_ms = received ? 150 : -1;
    return feedback;
  };
  // Of the five entries, only the three sent media packets count; the RTX packet and the one
  // without an SSRC are skipped.
  sender->OnPacketFeedbackVector({packet(kSsrc1, 10, false), packet(kSsrc1, 11, true),
                                  packet(5111, 3, false), packet(absl::nullopt, 0, true),
                                  packet(kSsrc1, 12, false)});
  BitrateAllocationUpdate update;
  update.target_bitrate = DataRate::BitsPerSec(500000);
  sender->OnBitrateUpdated(update, 30);
  sender->OnBitrateUpdated(update, 30);
  ASSERT_EQ(fec_->masks.size(), 2u);
  EXPECT_EQ(fec_->masks[0], (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(fec_->masks[1].empty());  // cleared after use
}

TEST_F(RtpVideoSenderTest, PacingReportGoesOutAtMostOncePerSecondPerStream) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  sender->SetActive(true);
  // An empty receiver report from the peer.
  const uint8_t receiver_report[] = {0x80, 201, 0, 1, 0, 0, 0x12, 0x34};
  sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
  EXPECT_TRUE(transport_.AppPackets(21).empty());  // nothing sent yet

  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  clock_.AdvanceMs(10);
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
  EXPECT_TRUE(transport_.AppPackets(21).empty());  // no pacing figure yet

  // The report waits for both a pacing figure and another second of clock time.
  sender->SetPacingStats(37);
  clock_.AdvanceMs(1000);
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
  // Two deliveries within the same second still give only one report.
  sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
  auto reports = transport_.AppPackets(21);
  ASSERT_EQ(reports.size(), 1u);
  // 20 bytes, with the name at offset 8, the SSRC at 12, the report id at 16 and the pacing figure
  // at 18, all big-endian.
  ASSERT_EQ(reports[0].size(), 20u);
  EXPECT_EQ(std::string(reports[0].begin() + 8, reports[0].begin() + 12), "vexo");
  // SSRC, report id 1, pacing 37 ms.
  EXPECT_EQ(reports[0][12] << 24 | reports[0][13] << 16 | reports[0][14] << 8 | reports[0][15],
            static_cast<int>(kSsrc1));
  EXPECT_EQ(reports[0][16] << 8 | reports[0][17], 1);
  EXPECT_EQ(reports[0][18] << 8 | reports[0][19], 37);

  clock_.AdvanceMs(1000);
  ASSERT_EQ(SendFrame(sender, 0).error, EncodedImageCallback::Result::OK);
  sender->DeliverRtcp(receiver_report, sizeof(receiver_report));
  // A second later, the next delivery sends one more report.
  EXPECT_EQ(transport_.AppPackets(21).size(), 2u);
}

TEST_F(RtpVideoSenderTest, PeerFeedbackIsStoredUnderTheStreamKeyOnTheControllerQueue) {
  RtpVideoSender* sender = Create(BaseConfig({kSsrc1}));
  // The sender lists type 2 as the reliable RTCP type it handles.
  EXPECT_EQ(sender->ReliableTypes(), std::vector<uint8_t>{2});
  // Total length, then one entry (kind, body length 23): peer 9 at
  // 800 kbps with a 40 ms round trip.
  const std::vector<uint8_t> content = {0, 27, 1, 23, 0, 0, 0, 9,  0, 0x0C, 0x35, 0, 0, 40,
                                        0, 5, 0, 0,  1, 0, 0, 0, 0, 0, 0, 0, 0};
  // A layout message carrying the same bytes must not reach the feedback store.
  sender->OnReliableRTCP(rtcp::RTCPReliableType::kVideoStreamLayout,
                         rtc::CopyOnWriteBuffer(content.data(), content.size()));
  sender->OnReliableRTCP(rtcp::RTCPReliableType::kRemoteNetworkFeedback,
                         rtc::CopyOnWriteBuffer(content.data(), content.size()));
  rtc::Event done;
  // Storing happens on the controller's worker queue. A task posted after it runs only after it,
  // so waiting for that task orders the read.
  controller_->GetWorkerQueue()->PostTask([&done] { done.Set(); });
  ASSERT_TRUE(done.Wait(5000));
  const auto records = controller_->peer_network_feedback()->GetNetworkInfos(77);
  // Records are kept per stream key, and key 78 has none.
  const auto others = controller_->peer_network_feedback()->GetNetworkInfos(78);
  EXPECT_TRUE(others.empty());
  // Only the feedback type was stored, once.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].report.peerId, 9u);
  EXPECT_EQ(records[0].report.bitrate, 800000u);
  EXPECT_EQ(records[0].report.rtt, 40);
}

// With the pacer sending for real: feedback saying 10 lost, 11 received and
// 12 lost culls 11 from the history and re-sends only 12 (over RTX) at once;
// 10 is left to the NACK path.
TEST(RtpVideoSenderFeedbackTest, ReceivedPacketsLeaveTheHistoryAndTheLastLossIsResentEarly) {
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  Clock* clock = Clock::SystemInstance();
  RtpTransportControllerSend controller(clock, nullptr, nullptr, nullptr,
                                        BitrateConstraints{30000, 5000000, 10000000},
                                        ProcessThread::Create("PacerThread"),
                                        task_queue_factory.get());
  // Real pacer, system clock and network available, so packets actually reach the transport.
  controller.OnNetworkAvailability(true);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  RecordingTransport transport;
  RtpVideoSenderConfig config;
  config.clock = clock;
  config.rtp_config = BaseConfig({kSsrc1});
  config.rtp_config.rtx.ssrcs = {5111};
  config.rtp_config.rtx.payload_type = 97;
  config.send_transport = &transport;
  config.fec_controller = std::make_unique<RecordingFecController>();
  config.global_config = global.get();
  RtpVideoSender* sender = controller.CreateRtpVideoSender(std::move(config));
  sender->SetActive(true);

  std::vector<uint8_t> payload(3000, 0x42);
  EncodedImage image;
  image.set_buffer(payload.data(), payload.size());
  image.set_size(payload.size());
  image.SetTimestamp(3000);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  const uint16_t first = sender->module_for_testing(0)->SequenceNumber();
  ASSERT_EQ(sender->OnEncodedImage(image, &info, nullptr).error,
            EncodedImageCallback::Result::OK);
  // 3000 bytes take three packets.
  ASSERT_EQ(static_cast<uint16_t>(sender->module_for_testing(0)->SequenceNumber() - first), 3);
  // The pacer sends asynchronously, so the test waits for all three packets.
  ASSERT_TRUE(test::WaitUntil([&] { return transport.rtp_count() == 3; }, test::kLongWaitMs));

  auto feedback = [](uint32_t ssrc, uint16_t sequence, bool received) {
    PacketFeedback packet;
    packet.ssrc = ssrc;
    packet.rtp_sequence_number = sequence;
    packet.send_time_ms = 100;
    packet.arrival_time_ms = received ? 150 : -1;
    return packet;
  };
  const uint16_t lost_early = first;
  const uint16_t received = static_cast<uint16_t>(first + 1);
  const uint16_t lost_last = static_cast<uint16_t>(first + 2);
  sender->OnPacketFeedbackVector({feedback(kSsrc1, lost_early, false),
                                  feedback(kSsrc1, received, true),
                                  feedback(kSsrc1, lost_last, false)});
  // Exactly one more packet arrives: the early retransmission of the last loss.
  ASSERT_TRUE(test::WaitUntil([&] { return transport.rtp_count() == 4; }, test::kLongWaitMs));
  const std::vector<uint8_t> rtx = transport.rtp_packet(3);
  RtpPacketReceived parsed;
  ASSERT_TRUE(parsed.Parse(rtx.data(), rtx.size()));
  // It is sent on the RTX SSRC, whose payload starts with the original sequence number.
  EXPECT_EQ(parsed.Ssrc(), 5111u);
  ASSERT_GE(parsed.payload().size(), 2u);
  EXPECT_EQ(parsed.payload()[0] << 8 | parsed.payload()[1], lost_last);
  // 11 is no longer stored; 10 still is.
  RTPSender* rtp_sender = sender->module_for_testing(0)->RtpSender();
  // kResendNotStored shows the acknowledged packet was culled; a positive result shows the earlier
  // loss is still stored.
  EXPECT_EQ(rtp_sender->ReSendPacket(received), RTPSender::kResendNotStored);
  EXPECT_GT(rtp_sender->ReSendPacket(lost_early), 0);
  controller.DestroyRtpVideoSender(sender);
}

}  // namespace
}  // namespace vrtc
