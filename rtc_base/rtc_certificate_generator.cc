/*
 * Builds certificates for given key parameters, either at once on the calling thread or through an
 * asynchronous task. GenerateCertificateAsync wraps the request in a reference-counted task and
 * posts it to the worker thread. A message data object holds the task's reference. The worker
 * generates the certificate and reposts that same data to the signalling thread, where the task
 * reports to the callback and drops the reference. The generator keeps only the two thread
 * pointers, which the task copies, so nothing of the generator is needed after the first post.
 */
#include "rtc_base/rtc_certificate_generator.h"

#include <algorithm>
#include <memory>

#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace rtc {

// Passed as the common name to every identity made here; the unit test reads it back from the
// certificate subject.
const char kCertificateCommonName[] = "VRTC";

namespace {

// Message ids of the generation task.
enum : uint32_t {
  // The ids must differ because one OnMessage serves both steps and picks the step by id.
  MSG_GENERATE = 0,  // on the worker thread
  MSG_GENERATE_DONE = 1,  // on the signalling thread
};

// One asynchronous generation. It travels to each thread inside a
// ScopedRefMessageData holding a reference, so it lives until the callback
// has run even when the generator is gone.
class RTCCertificateGenerationTask : public RefCountInterface, public MessageHandler {
 public:
  RTCCertificateGenerationTask(Thread* signaling_thread, Thread* worker_thread,
                               const KeyParams& key_params,
                               const absl::optional<uint64_t>& expires_ms,
                               const scoped_refptr<RTCCertificateGeneratorCallback>& callback)
      : signaling_thread_(signaling_thread),
        worker_thread_(worker_thread),
        key_params_(key_params),
        expires_ms_(expires_ms),
        callback_(callback) {
    RTC_DCHECK(signaling_thread_);
    RTC_DCHECK(worker_thread_);
    RTC_DCHECK(callback_);
  }
  ~RTCCertificateGenerationTask() override = default;

  // Each task gets two messages in order: MSG_GENERATE on the worker stores the result in
  // certificate_, then MSG_GENERATE_DONE on the signalling thread reads it.
  void OnMessage(Message* msg) override {
    switch (msg->message_id) {
      case MSG_GENERATE:
        RTC_DCHECK(worker_thread_->IsCurrent());
        certificate_ = RTCCertificateGenerator::GenerateCertificate(key_params_, expires_ms_);
        // The reference travels on with the message data, so the task is
        // always released on the signalling thread, after the callback.
        signaling_thread_->Post(
            Location("OnMessage", "../../rtc_base/rtc_certificate_generator.cc:73"), this,
            MSG_GENERATE_DONE, msg->pdata);
        // Nulling the pointer leaves the data, and the task's reference in it, to the new message
        // alone.
        msg->pdata = nullptr;
        break;
      case MSG_GENERATE_DONE:
        RTC_DCHECK(signaling_thread_->IsCurrent());
        // certificate_ is null both for invalid key parameters and for a failed identity creation,
        // so either case ends in OnFailure.
        if (certificate_) {
          callback_->OnSuccess(certificate_);
        } else {
          callback_->OnFailure();
        }
        // Deleting the data drops the reference it holds, which may be the last; the task can be
        // destroyed here, so nothing after this touches a member.
        delete msg->pdata;
        msg->pdata = nullptr;
        break;
      default:
        RTC_NOTREACHED();
    }
  }

 private:
  Thread* const signaling_thread_;
  Thread* const worker_thread_;
  const KeyParams key_params_;
  const absl::optional<uint64_t> expires_ms_;
  const scoped_refptr<RTCCertificateGeneratorCallback> callback_;
  // Written on the worker thread and read on the signalling thread only in the done message, which
  // the worker posts after writing it.
  scoped_refptr<RTCCertificate> certificate_;
};

}  // namespace

scoped_refptr<RTCCertificate> RTCCertificateGenerator::GenerateCertificate(
    const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms) {
  if (!key_params.IsValid()) return nullptr;

  std::unique_ptr<SSLIdentity> identity;
  if (!expires_ms) {
    identity = SSLIdentity::Create(kCertificateCommonName, key_params);
  } else {
    // Divides before capping, so even the largest uint64_t cannot overflow; only whole seconds are
    // kept: 1999 ms gives 1999 / 1000 = 1 s, and 400 days of milliseconds is cut to the cap.
    const uint64_t expires_s = std::min<uint64_t>(*expires_ms / 1000,
                                                  kMaxCertificateLifetimeInSeconds);
    identity = SSLIdentity::CreateWithExpiration(kCertificateCommonName, key_params,
                                                 static_cast<time_t>(expires_s));
  }
  // Identity creation can fail even for parameters that passed IsValid; the caller then gets null,
  // as for invalid parameters.
  if (!identity) return nullptr;
  return RTCCertificate::Create(std::move(identity));
}

RTCCertificateGenerator::RTCCertificateGenerator(Thread* signaling_thread,
                                                 Thread* worker_thread)
    : signaling_thread_(signaling_thread), worker_thread_(worker_thread) {
  RTC_DCHECK(signaling_thread_);
  RTC_DCHECK(worker_thread_);
}

void RTCCertificateGenerator::GenerateCertificateAsync(
    const KeyParams& key_params, const absl::optional<uint64_t>& expires_ms,
    const scoped_refptr<RTCCertificateGeneratorCallback>& callback) {
  RTC_DCHECK(callback);
  // The ScopedRefMessageData built below holds the reference that keeps the task alive across both
  // posts; the raw pointer serves only as the handler.
  RTCCertificateGenerationTask* task = new RefCountedObject<RTCCertificateGenerationTask>(
      signaling_thread_, worker_thread_, key_params, expires_ms, callback);
  // Returns once the post is queued; the task holds copies of the thread pointers, key parameters
  // and callback, so the generator may be destroyed before the answer arrives.
  worker_thread_->Post(
      Location("GenerateCertificateAsync", "../../rtc_base/rtc_certificate_generator.cc:202"),
      task, MSG_GENERATE, new ScopedRefMessageData<RTCCertificateGenerationTask>(task));
}

}  // namespace rtc
