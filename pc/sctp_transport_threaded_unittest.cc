// The SCTP transport object called from the signalling side while its
// internal transport lives on a network thread of its own: attaching,
// starting, closing and the last release all reach the internal transport on
// that thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp_transport.h"
#include "pc/sctp_transport.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

class NullDtls : public DtlsTransportInterface {
 public:
  DtlsTransportInformation Information() override { return DtlsTransportInformation(2); }
  rtc::scoped_refptr<IceTransportInterface> ice_transport() override { return nullptr; }
  void RegisterObserver(DtlsStateObserver*) override {}
  void UnregisterObserver() override {}
  rtcmedia::IceTransportInternal* internal_ice() override { return nullptr; }
  rtc::PacketTransportInternal* internal_packet_transport() override { return nullptr; }
};

struct RecordedCall {
  std::string name;
  rtc::Thread* thread;
};

// Records on which thread each operation reached it.
class ThreadProbe : public rtcmedia::SctpTransportInternal {
 public:
  explicit ThreadProbe(std::vector<RecordedCall>* calls) : calls_(calls) {}
  ~ThreadProbe() override { Record("destroy"); }
  void AttachDtlsTransport(rtc::PacketTransportInternal*) override { Record("attach"); }
  bool Start(int, int, int) override {
    Record("start");
    return true;
  }
  bool AddStream(int) override { return true; }
  bool RemoveStream(int) override { return true; }
  bool SendData(const rtcmedia::SendDataParams&, const rtc::CopyOnWriteBuffer&,
                rtcmedia::SendDataResult*) override {
    return false;
  }
  bool IsReadyToSend() const override { return false; }
  int GetMaxMessageSize() const override { return rtcmedia::kSctpMaxMessageSize; }
  absl::optional<int> GetMaxOutboundStreams() const override { return absl::nullopt; }
  absl::optional<int> GetMaxInboundStreams() const override { return absl::nullopt; }
  void SetDebugName(const std::string&) override {}

 private:
  void Record(const std::string& name) { calls_->push_back({name, rtc::Thread::Current()}); }
  std::vector<RecordedCall>* calls_;
};

class StateRecorder : public SctpTransportObserverInterface {
 public:
  void OnStateChange(SctpTransportInformation info) override {
    states.push_back(static_cast<int>(info.state()));
  }
  std::vector<int> states;
};

class SctpTransportThreadTest : public ::testing::Test {
 protected:
  SctpTransportThreadTest() : network_(rtc::Thread::Create()) { network_->Start(); }
  ~SctpTransportThreadTest() override { network_->Stop(); }

  // Both objects are built on the network thread, as the JSEP transport
  // builds them.
  rtc::scoped_refptr<SctpTransport> MakeOnNetwork(
      const std::function<std::unique_ptr<rtcmedia::SctpTransportInternal>()>& make_internal) {
    return network_->Invoke<rtc::scoped_refptr<SctpTransport>>(
        RTC_FROM_HERE, [&] { return rtc::make_ref_counted<SctpTransport>(make_internal()); });
  }

  std::unique_ptr<rtc::Thread> network_;
};

TEST_F(SctpTransportThreadTest, CallsFromAnotherThreadRunOnTheNetworkThread) {
  std::vector<RecordedCall> calls;
  StateRecorder observer;
  rtc::scoped_refptr<SctpTransport> sctp = MakeOnNetwork([&] { return std::make_unique<ThreadProbe>(&calls); });
  sctp->SetObserver(&observer);
  sctp->AttachDtlsTransport(rtc::make_ref_counted<NullDtls>());
  sctp->Start(5000, 5000, rtcmedia::kSctpMaxMessageSize);
  sctp->Close();
  // Each call waited for its work: everything is done when it returns.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "attach");
  EXPECT_EQ(calls[1].name, "start");
  EXPECT_EQ(calls[2].name, "destroy");
  for (const RecordedCall& call : calls) EXPECT_EQ(call.thread, network_.get()) << call.name;
  EXPECT_EQ(observer.states, (std::vector<int>{1, 3}));
  EXPECT_EQ(sctp->GetInformation().state(), SctpTransportState::kClosed);
  EXPECT_EQ(sctp->GetDtlsTransport(), nullptr);
}

TEST_F(SctpTransportThreadTest, LastReleaseOnAnotherThreadDestroysOnTheNetworkThread) {
  std::vector<RecordedCall> calls;
  rtc::scoped_refptr<SctpTransport> sctp = MakeOnNetwork([&] { return std::make_unique<ThreadProbe>(&calls); });
  sctp = nullptr;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "destroy");
  EXPECT_EQ(calls[0].thread, network_.get());
}

// The QZSctp transport checks that it is destroyed on its thread and its
// handler that every tick runs there: started and closed from this thread,
// neither check fires and the ticks run.
TEST_F(SctpTransportThreadTest, QzSctpTransportStartedAndClosedFromAnotherThread) {
  rtcmedia::QzSctpTransport* internal = nullptr;
  rtc::scoped_refptr<SctpTransport> sctp = MakeOnNetwork([&] {
    auto transport = std::make_unique<rtcmedia::QzSctpTransport>(network_.get(), nullptr);
    internal = transport.get();
    return transport;
  });
  EXPECT_TRUE(internal->Start(0, 0, 0));
  EXPECT_TRUE(internal->Start(0, 0, 0));
  sctp->Start(5000, 5000, rtcmedia::kSctpMaxMessageSize);
  auto heartbeats = [&] {
    return network_->Invoke<uint32_t>(RTC_FROM_HERE, [&] {
      return internal->handler() == nullptr ? 0u : internal->handler()->global_seq();
    });
  };
  ASSERT_TRUE(test::WaitUntil([&] { return heartbeats() >= 3; }));
  sctp->Close();
  EXPECT_EQ(sctp->GetInformation().state(), SctpTransportState::kClosed);
}

}  // namespace
}  // namespace vrtc
