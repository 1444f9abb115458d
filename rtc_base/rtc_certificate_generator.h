// Certificate generation for the peer-connection layer: synchronous on any
// thread, or asynchronous with the key generation on the worker thread and
// the answer on the signalling thread.
//
//   rtc::scoped_refptr<rtc::RTCCertificate> cert =
//       rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams(),
//                                                         absl::nullopt);
//
//   rtc::RTCCertificateGenerator generator(signaling_thread, worker_thread);
//   generator.GenerateCertificateAsync(rtc::KeyParams(), absl::nullopt,
//                                      callback);  // OnSuccess on signaling_thread
#ifndef RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
#define RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_

#include <stdint.h>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"

namespace rtc {

class Thread;

// Receives the result of an asynchronous generation on the signalling
// thread.
class RTCCertificateGeneratorCallback : public RefCountInterface {
 public:
  virtual void OnSuccess(const scoped_refptr<RTCCertificate>& certificate) = 0;
  virtual void OnFailure() = 0;

 protected:
  ~RTCCertificateGeneratorCallback() override = default;
};

class RTCCertificateGeneratorInterface {
 public:
  virtual ~RTCCertificateGeneratorInterface() = default;

  // Returns at once; `callback` runs later on the signalling thread.
  virtual void GenerateCertificateAsync(
      const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms,
      const scoped_refptr<RTCCertificateGeneratorCallback>& callback) = 0;
};

// The common name of every generated certificate.
extern const char kCertificateCommonName[];

class RTCCertificateGenerator : public RTCCertificateGeneratorInterface {
 public:
  // A certificate for `key_params`, valid for `expires_ms` milliseconds
  // (capped at one year) or, without it, for 30 days. Null for invalid
  // parameters or when generation fails. Runs on the calling thread.
  static scoped_refptr<RTCCertificate> GenerateCertificate(
      const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms);

  // Neither thread is owned; both must outlive every generation started.
  RTCCertificateGenerator(Thread* signaling_thread, Thread* worker_thread);
  ~RTCCertificateGenerator() override = default;

  // Generates on the worker thread and answers on the signalling thread. The
  // generation holds its own references, so it may outlive this object.
  void GenerateCertificateAsync(
      const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms,
      const scoped_refptr<RTCCertificateGeneratorCallback>& callback) override;

 private:
  Thread* const signaling_thread_;
  Thread* const worker_thread_;
};

}  // namespace rtc

#endif  // RTC_BASE_RTC_CERTIFICATE_GENERATOR_H_
