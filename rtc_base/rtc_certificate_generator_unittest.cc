/*
 * Checks the certificate generator in both modes. The synchronous tests measure a new
 * certificate's lifetime against the requested expiry, read its subject, issuer, digest and key
 * through OpenSSL, and confirm that bad parameters give null. The asynchronous tests run two
 * message threads that log every post. Their callback records its result and calling thread, then
 * sets an event, so the test thread can wait and check which thread generated and which answered.
 */
#include "rtc_base/rtc_certificate_generator.h"

#include <time.h>

// Before any TLS-library header.
#include "rtc_base/openssl.h"

#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/openssl_certificate.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// End of validity minus creation time, for a certificate made now.
struct Lifetime {
  int64_t min;
  int64_t max;
};

Lifetime GenerateAndMeasure(const KeyParams& params, const absl::optional<uint64_t>& expires_ms) {
  // time() moves in whole seconds, so the creation time is only known to lie between before and
  // after; the returned range brackets the lifetime: before 100, after 101 and expiry 3701 give
  // {3600, 3601}.
  const int64_t before = time(nullptr);
  scoped_refptr<RTCCertificate> cert =
      RTCCertificateGenerator::GenerateCertificate(params, expires_ms);
  const int64_t after = time(nullptr);
  EXPECT_TRUE(cert);
  // A null certificate gives {0, 0}, which also fails the EXPECT_GE in the caller for any positive
  // lifetime.
  if (!cert) return {0, 0};
  const int64_t not_after = cert->GetSSLCertificate().CertificateExpirationTime();
  return {not_after - after, not_after - before};
}

TEST(RTCCertificateGeneratorTest, LifetimeFromTheExpiry) {
  struct Case {
    absl::optional<uint64_t> expires_ms;
    int64_t lifetime_s;
  };
  // The last two cases both reach the one-year cap; the all-ones value is the largest expiry a
  // caller can pass.
  const Case kCases[] = {
      {absl::nullopt, 30 * 86400},                   // the default
      {uint64_t{3600} * 1000, 3600},
      {uint64_t{1999}, 1},                           // whole seconds
      {uint64_t{400} * 86400 * 1000, 365 * 86400},   // capped at one year
      {uint64_t{0xFFFFFFFFFFFFFFFF}, 365 * 86400},
  };
  for (const Case& c : kCases) {
    const Lifetime lifetime = GenerateAndMeasure(KeyParams::ECDSA(), c.expires_ms);
    // Passes when the expected lifetime lies inside the measured range, which allows the clock to
    // cross a second boundary during generation.
    EXPECT_LE(lifetime.min, c.lifetime_s);
    EXPECT_GE(lifetime.max, c.lifetime_s);
  }
}

TEST(RTCCertificateGeneratorTest, CommonNameAndKeyType) {
  scoped_refptr<RTCCertificate> cert =
      RTCCertificateGenerator::GenerateCertificate(KeyParams::RSA(1024, 65537), 60000);
  ASSERT_TRUE(cert);
  std::string alg;
  EXPECT_TRUE(cert->GetSSLCertificate().GetSignatureDigestAlgorithm(&alg));
  EXPECT_EQ(alg, "sha-256");
  // The cast relies on the certificate being the OpenSSL-backed type.
  X509* x509 = static_cast<const OpenSSLCertificate&>(cert->GetSSLCertificate()).x509();
  // Zero-filled, so a failed lookup leaves an empty string and the comparison below fails instead
  // of reading uninitialised bytes.
  char name[64] = {0};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x509), NID_commonName, name, sizeof(name));
  EXPECT_STREQ(name, "VRTC");
  // A subject equal to the issuer means the certificate is self-signed.
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x509), X509_get_issuer_name(x509)), 0);
  EXPECT_NE(cert->ToPEM().private_key().find("BEGIN PRIVATE KEY"), std::string::npos);
}

TEST(RTCCertificateGeneratorTest, InvalidParametersGiveNone) {
  // Each of these fails either the IsValid check or identity creation, and both paths return null.
  EXPECT_FALSE(RTCCertificateGenerator::GenerateCertificate(KeyParams::RSA(512, 65537),
                                                            absl::nullopt));
  EXPECT_FALSE(
      RTCCertificateGenerator::GenerateCertificate(KeyParams::ECDSA(EC_RESERVED), 1000));
  // Valid by the check but without a generator.
  EXPECT_FALSE(RTCCertificateGenerator::GenerateCertificate(KeyParams::Reserved(), 1000));
}

// A message thread that records where each post came from.
class RecordingThread : public Thread {
 public:
  RecordingThread() : Thread(std::make_unique<NullSocketServer>()) {}
  // Leaves the queue registry while still whole: other threads' registry walks
  // call into every registered queue.
  ~RecordingThread() override {
    Stop();
    DoDestroy();
  }

  // Runs on whichever thread posts: the test thread posts to worker_ and the worker posts to
  // signaling_, so the lock guards posts_ against those writers and the reader in posts().
  void Post(const Location& posted_from, MessageHandler* handler, uint32_t id,
            MessageData* data, bool time_stamped) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Records the function, file-and-line and id of each post, so a test can compare the exact
      // route of a generation.
      posts_.push_back(std::string(posted_from.function_name()) + " " +
                       posted_from.file_and_line() + " id=" + std::to_string(id));
    }
    Thread::Post(posted_from, handler, id, data, time_stamped);
  }

  std::vector<std::string> posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller can compare it while other threads keep
    // posting.
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> posts_;
};

class TestCallback : public RTCCertificateGeneratorCallback {
 public:
  explicit TestCallback(Thread* expected_thread) : expected_thread_(expected_thread) {}

  void OnSuccess(const scoped_refptr<RTCCertificate>& certificate) override {
    // Recorded here and checked on the test thread after Wait returns.
    on_expected_thread_ = expected_thread_->IsCurrent();
    certificate_ = certificate;
    succeeded_ = true;
    done_.Set();
  }
  void OnFailure() override {
    on_expected_thread_ = expected_thread_->IsCurrent();
    done_.Set();
  }

  // Gives up after ten seconds, so a lost answer fails the test instead of hanging it.
  bool Wait() { return done_.Wait(10000); }
  bool succeeded() const { return succeeded_; }
  bool on_expected_thread() const { return on_expected_thread_; }
  const scoped_refptr<RTCCertificate>& certificate() const { return certificate_; }

 private:
  Thread* const expected_thread_;
  Event done_;
  // Written before done_ is set, read after it was seen set.
  bool succeeded_ = false;
  bool on_expected_thread_ = false;
  scoped_refptr<RTCCertificate> certificate_;
};

class RTCCertificateGeneratorAsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both loops must run before any generation, since the task needs both threads to dispatch its
    // messages.
    ASSERT_TRUE(signaling_.Start());
    ASSERT_TRUE(worker_.Start());
  }

  RecordingThread signaling_;
  RecordingThread worker_;
};

TEST_F(RTCCertificateGeneratorAsyncTest, GeneratesOnTheWorkerAndAnswersOnTheSignalingThread) {
  auto callback = make_ref_counted<TestCallback>(&signaling_);
  {
    // The generation keeps its own references: the generator may go first.
    RTCCertificateGenerator generator(&signaling_, &worker_);
    generator.GenerateCertificateAsync(KeyParams::ECDSA(), uint64_t{3600} * 1000, callback);
  }
  // The generator is already gone here; only the message data's reference keeps the task alive
  // until the callback.
  ASSERT_TRUE(callback->Wait());
  EXPECT_TRUE(callback->succeeded());
  EXPECT_TRUE(callback->on_expected_thread());
  ASSERT_TRUE(callback->certificate());
  // Exactly one post per thread: id 0 (generate) to the worker and id 1 (done) to the signalling
  // thread, each with the Location strings the generator passes.
  EXPECT_EQ(worker_.posts(),
            std::vector<std::string>{
                "GenerateCertificateAsync ../../rtc_base/rtc_certificate_generator.cc:202 id=0"});
  EXPECT_EQ(signaling_.posts(),
            std::vector<std::string>{"OnMessage ../../rtc_base/rtc_certificate_generator.cc:73 id=1"});
}

TEST_F(RTCCertificateGeneratorAsyncTest, FailureIsReportedOnTheSignalingThread) {
  auto callback = make_ref_counted<TestCallback>(&signaling_);
  RTCCertificateGenerator generator(&signaling_, &worker_);
  // 512-bit RSA fails, so the worker stores no certificate and the signalling thread calls
  // OnFailure.
  generator.GenerateCertificateAsync(KeyParams::RSA(512, 65537), absl::nullopt, callback);
  ASSERT_TRUE(callback->Wait());
  EXPECT_FALSE(callback->succeeded());
  EXPECT_TRUE(callback->on_expected_thread());
}

TEST_F(RTCCertificateGeneratorAsyncTest, SeveralGenerationsAtOnce) {
  RTCCertificateGenerator generator(&signaling_, &worker_);
  std::vector<scoped_refptr<TestCallback>> callbacks;
  for (int i = 0; i < 4; ++i) {
    callbacks.push_back(make_ref_counted<TestCallback>(&signaling_));
    // All four tasks queue on the single worker thread and are dispatched one after another, each
    // with its own callback.
    generator.GenerateCertificateAsync(KeyParams::ECDSA(), absl::nullopt, callbacks.back());
  }
  for (auto& callback : callbacks) {
    ASSERT_TRUE(callback->Wait());
    EXPECT_TRUE(callback->succeeded());
  }
  // Each is a different certificate.
  EXPECT_FALSE(*callbacks[0]->certificate() == *callbacks[1]->certificate());
}

}  // namespace
}  // namespace rtc
