// The fast DTLS retransmission switch, answered "true" by the configuration
// before anything in this process reads the configuration.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/openssl_stream_adapter.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"
#include "rtc_base/vexo_global_config.h"
#include "test/memory_datagram_stream.h"

namespace rtc {
namespace {

// A namespace-scope initializer, so the hook is installed during static initialization, before any
// test reads the configuration; it answers "true" for enable_dtlsv1_fast_rto and "" for every
// other key. The true it returns lets SetUp assert that it ran.
const bool kFastRetransmissionConfigured = [] {
  SetConfigValueHook([](const std::string& key) -> std::string {
    return key == "enable_dtlsv1_fast_rto" ? "true" : "";
  });
  return true;
}();

class FastRetransmissionSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFastRetransmissionConfigured);
    // The thread and the TLS library read the same manual clock, so advancing it both makes the
    // timer message due and lets the library see the timeout as elapsed.
    Thread::Current()->SetClockForTesting(&clock_);
    OpenSSLStreamAdapter::SetClockForTesting(&clock_);
  }
  void TearDown() override {
    // Adapters go and their queued messages run before the real clocks come back.
    adapters_.clear();
    testing::ProcessPendingMessages();
    OpenSSLStreamAdapter::SetClockForTesting(nullptr);
    Thread::Current()->SetClockForTesting(nullptr);
  }

  // A DTLS client whose flights go nowhere.
  void StartLonelyClient() {
    auto ends = testing::MemoryDatagramStream::CreatePair();
    ends.first->SetSendFilter([](std::vector<uint8_t>*) { return false; });
    auto adapter = std::make_unique<OpenSSLStreamAdapter>(std::move(ends.first));
    adapter->SetIdentity(SSLIdentity::Create("client", KT_ECDSA));
    adapter->SetMode(SSL_MODE_DTLS);
    adapter->SetRole(SSL_CLIENT);
    ASSERT_EQ(adapter->StartSSL(), 0);
    adapters_.push_back(std::move(adapter));
    peers_.push_back(std::move(ends.second));
  }

  int FireTimer() {
    // GetDelay is the wait until the next queued message, here the DTLS timer; stepping the clock
    // by it and running messages fires one retransmission, and the delay is returned for the test
    // to record.
    int delay = Thread::Current()->GetDelay();
    if (delay > 0) clock_.AdvanceMs(delay);
    testing::ProcessPendingMessages();
    return delay;
  }

  ManualMonotonicClock clock_{5000000};
  std::vector<std::unique_ptr<OpenSSLStreamAdapter>> adapters_;
  std::vector<std::unique_ptr<testing::MemoryDatagramStream>> peers_;
};

TEST_F(FastRetransmissionSwitchTest, SwitchIsKeptButTheBackOffStillDoubles) {
  ::test::ScopedLogCapture log(LS_INFO);
  StartLonelyClient();
  EXPECT_TRUE(VexoGlobalConfig::GetInstance()->EnableDtlsv1FastRto);
  EXPECT_EQ(log.LinesWith("enable_dtlsv1_fast_rto has no effect").size(), 1u);

  // Not 50, 75, 112, ...: the library only knows how to double.
  std::vector<int> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(FireTimer());
  EXPECT_EQ(delays, (std::vector<int>{50, 100, 200, 400, 800}));

  // Said once per process, not per connection.
  adapters_.clear();
  // A new client after the others are gone: no second log line, and its first timer is again 50
  // ms, so the back-off starts over for each connection.
  StartLonelyClient();
  EXPECT_EQ(log.LinesWith("enable_dtlsv1_fast_rto has no effect").size(), 1u);
  EXPECT_EQ(Thread::Current()->GetDelay(), 50);
}

}  // namespace
}  // namespace rtc
