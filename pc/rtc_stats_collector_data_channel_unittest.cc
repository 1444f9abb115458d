// Data channels in both statistics collectors. Apart from the other
// collector tests: the data channel's records and the media channels' share
// names and cannot meet in one file.

#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtcstats_objects.h"
#include "gtest/gtest.h"
#include "pc/data_channel.h"
#include "pc/peer_connection_internal_fake_for_testing.h"
#include "pc/rtc_stats_collector.h"
#include "pc/stats_collector.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// Lets data channels be created without a transport: attaching succeeds, while sending and
// CanSendData both answer false.
class NullProvider : public DataChannelProviderInterface {
 public:
  bool SendData(const rtcmedia::SendDataParams&, const rtc::CopyOnWriteBuffer&, rtcmedia::SendDataResult*) override {
    return false;
  }
  bool AttachDataChannel(DataChannel*) override { return true; }
  void DisconnectDataChannel(DataChannel*) override {}
  void AddSctpDataStream(int) override {}
  void RemoveSctpDataStream(int) override {}
  bool CanSendData() const override { return false; }
};

// Keeps the last delivered report so the test can read it after the signalling call returns.
class Callback : public RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& r) override { report = r; }
  rtc::scoped_refptr<const RTCStatsReport> report;
};

class DataChannelStatsTest : public ::testing::Test {
 protected:
  // The threads are started before the peer connection is built, because it receives their
  // pointers.
  DataChannelStatsTest()
      : signaling_(rtc::Thread::Create()), worker_(rtc::Thread::Create()), network_(rtc::Thread::Create()) {
    signaling_->Start();
    worker_->Start();
    network_->Start();
    pc_ = std::make_unique<stats_test::RecordingPeerConnection>(signaling_.get(), worker_.get(), network_.get());
  }
  template <class F>
  auto OnSignaling(F&& f) {
    return signaling_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // Releases the channels and empties the peer connection's list on the signalling thread, where
  // they were made, and only then stops the threads.
  ~DataChannelStatsTest() override {
    OnSignaling([&] {
      channels_.clear();
      pc_->set_data_channels({});
    });
    network_->Stop();
    worker_->Stop();
    signaling_->Stop();
  }
  // A non-negative id makes a negotiated channel, and -1 leaves the id unassigned. The peer
  // connection gets the whole list each time. Firing the created signal lets a collector that
  // already exists hook the channel's opened and closed signals.
  rtc::scoped_refptr<DataChannel> AddChannel(const std::string& label, int id) {
    InternalDataChannelInit init;
    init.id = id;
    init.negotiated = id >= 0;
    init.protocol = "chat";
    auto channel = DataChannel::Create(&provider_, DCT_SCTP, label, init);
    channels_.push_back(channel);
    pc_->set_data_channels(channels_);
    pc_->DataChannelCreatedSignal()(channel.get());
    return channel;
  }

  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  std::unique_ptr<rtc::Thread> network_;
  std::unique_ptr<stats_test::RecordingPeerConnection> pc_;
  NullProvider provider_;
  std::vector<rtc::scoped_refptr<DataChannel>> channels_;
};

TEST_F(DataChannelStatsTest, CountersAndObjects) {
  rtc::scoped_refptr<Callback> callback(new rtc::RefCountedObject<Callback>());
  OnSignaling([&] {
    // The collector has to exist before AddChannel, or it would miss the created signals and count
    // nothing.
    auto collector = RTCStatsCollector::Create(pc_.get(), 50000);
    auto twice = AddChannel("twice", 3);
    auto never = AddChannel("never", 4);
    // Opened twice: two openings, one closing; closed unopened: nothing.
    twice->SignalChannelOpened(twice.get());
    twice->SignalChannelOpened(twice.get());
    // First close: the channel leaves the opened set, so closed becomes 1.
    twice->SignalChannelClosed(twice.get());
    // Second close finds the channel already gone from the set and is not counted. The close of
    // "never" on the next line is also skipped because that channel never opened, which leaves
    // opened 2 and closed 1.
    twice->SignalChannelClosed(twice.get());
    never->SignalChannelClosed(never.get());
    collector->RequestReport(rtc::scoped_refptr<RTCStatsCollectorCallback>(callback.get()));
    collector->CompletePendingRequest();
  });
  ASSERT_TRUE(callback->report);
  const auto* pc = static_cast<const RTCPeerConnectionStats*>(callback->report->Get("RTCPeerConnection"));
  ASSERT_TRUE(pc);
  EXPECT_EQ(*pc->dataChannelsOpened, 2u);
  EXPECT_EQ(*pc->dataChannelsClosed, 1u);
  // The report id is "RTCDataChannel_" followed by the internal id, which is read on the
  // signalling thread.
  const int internal_id = OnSignaling([&] { return channels_[0]->internal_id(); });
  const auto* twice =
      static_cast<const RTCDataChannelStats*>(callback->report->Get("RTCDataChannel_" + std::to_string(internal_id)));
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice->label, "twice");
  EXPECT_EQ(*twice->protocol, "chat");
  EXPECT_EQ(*twice->datachannelid, 3);
  // The signals were emitted by hand, so the channel's own state, which the object reports, is
  // still "connecting".
  EXPECT_EQ(*twice->state, "connecting");
}

// The legacy collector is given one channel with id -1 and one with id 9.
TEST_F(DataChannelStatsTest, LegacyReportsOmitAnUnassignedId) {
  OnSignaling([&] {
    auto unassigned = AddChannel("unassigned", -1);
    auto assigned = AddChannel("assigned", 9);
    StatsCollector collector(pc_.get());
    collector.Refresh();
    StatsReports reports;
    collector.CollectReports(nullptr, &reports);
    int seen = 0;
    for (const StatsReport* report : reports) {
      if (report->type() != StatsReport::kStatsReportTypeDataChannel) continue;
      ++seen;
      const StatsReport::Value* label = report->FindValue(StatsReport::kStatsValueNameLabel);
      const StatsReport::Value* id = report->FindValue(StatsReport::kStatsValueNameDatachannelid);
      ASSERT_TRUE(label);
      if (label->ToString() == "unassigned") {
        // The channel with id -1 gets no datachannelid value at all, rather than a negative
        // number.
        EXPECT_EQ(id, nullptr);
      } else {
        ASSERT_TRUE(id);
        EXPECT_EQ(id->ToString(), "9");
      }
      EXPECT_EQ(report->FindValue(StatsReport::kStatsValueNameState)->ToString(), "connecting");
    }
    // Both channels appear, including the one without an id.
    EXPECT_EQ(seen, 2);
  });
}

}  // namespace
}  // namespace vrtc
