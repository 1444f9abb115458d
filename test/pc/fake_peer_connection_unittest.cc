/*
 * Runs the shared peer-connection contract suite against the in-process fake, then checks the
 * controls only the fake has. These are a failure injected into one call, the call log,
 * unresponsive mode that leaves observers unanswered, and a data channel whose far end the test
 * opens, feeds and inspects.
 */
#include "test/pc/fake_peer_connection.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "test/pc/peer_connection_contract.h"
#include "test/wait_until.h"

namespace vrtc {
namespace test {
namespace {

// A fresh factory for each connection, built on the contract suite's signaling thread.
rtc::scoped_refptr<PeerConnectionInterface> MakeFake(PeerConnectionObserver* observer, rtc::Thread* signaling) {
  auto factory = FakePeerConnectionFactory::Create(signaling);
  return factory->CreatePeerConnection(PeerConnectionInterface::RTCConfiguration(), nullptr, nullptr, observer);
}

INSTANTIATE_TEST_SUITE_P(FakePeerConnection, PeerConnectionContractTest,
                         ::testing::Values(PeerConnectionMaker{"fake", &MakeFake}));

class FakePeerConnectionTest : public ::testing::Test {
 protected:
  FakePeerConnectionTest() : peer_(PeerConnectionMaker{"fake", &MakeFake}) {}
  // The cast holds because peer_ was built by MakeFake, whose factory makes FakePeerConnection
  // objects.
  FakePeerConnection* fake() { return static_cast<FakePeerConnection*>(peer_.pc.get()); }
  contract_internal::Peer peer_;
};

TEST_F(FakePeerConnectionTest, InjectedFailuresReachTheObserverOnceAndCallsAreRecorded) {
  fake()->FailNext("CreateOffer", "offer refused");
  auto failed = peer_.Offer();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "offer refused");
  EXPECT_TRUE(failed.on_signaling_thread);
  EXPECT_TRUE(peer_.Offer().ok) << "only the next call fails";
  // The refused call is logged too, so both offers count.
  EXPECT_EQ(fake()->CallCount("CreateOffer"), 2u);

  fake()->set_unresponsive(true);
  rtc::scoped_refptr<contract_internal::CreateObserver> silent(
      new rtc::RefCountedObject<contract_internal::CreateObserver>(peer_.signaling.get()));
  auto future = silent->future();
  peer_.pc->CreateOffer(silent.get(), PeerConnectionInterface::RTCOfferAnswerOptions());
  // A 50 ms timeout is the evidence that the unresponsive connection never called the observer
  // back.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
}

class ChannelObserver : public DataChannelObserver {
 public:
  void OnStateChange() override { ++state_changes; }
  // Runs on the signaling thread while the test thread reads, hence the lock. The bytes are copied
  // using size(), so no terminator is needed.
  void OnMessage(const DataBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(buffer.data.data<char>(), buffer.size());
  }
  // Atomic because the signaling thread increments it while the test thread polls it.
  std::atomic<int> state_changes{0};
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(FakePeerConnectionTest, DataChannelFarEndIsDrivenByTheTest) {
  DataChannelInit init;
  init.negotiated = true;
  init.id = 0;
  init.protocol = "text";
  auto channel = peer_.pc->CreateDataChannel("control", &init);
  ASSERT_TRUE(channel);
  ChannelObserver observer;
  channel->RegisterObserver(&observer);
  // The channel is still connecting, so Send is refused and "early" never reaches sent().
  EXPECT_FALSE(channel->Send(DataBuffer("early"))) << "not open yet";
  auto fake_channel = fake()->data_channels().at(0);
  fake_channel->Open();
  ASSERT_TRUE(::test::WaitUntil([&] { return observer.state_changes.load() == 1; }, 10000));
  EXPECT_EQ(channel->state(), DataChannelInterface::kOpen);
  EXPECT_TRUE(channel->Send(DataBuffer("hello")));
  fake_channel->Deliver("welcome");
  ASSERT_TRUE(::test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lock(observer.mutex);
        return observer.messages.size() == 1;
      },
      10000));
  EXPECT_EQ(observer.messages[0], "welcome");
  EXPECT_EQ(fake_channel->sent(), std::vector<std::string>{"hello"});
  // Unregistered before `observer` leaves scope. The call waits for a running callback, so none
  // can touch the destroyed observer.
  channel->UnregisterObserver();

  DataChannelInit no_id;
  no_id.negotiated = true;
  // negotiated with no id set must give null.
  EXPECT_FALSE(peer_.pc->CreateDataChannel("bad", &no_id)) << "a negotiated channel needs an id";
}

}  // namespace
}  // namespace test
}  // namespace vrtc
