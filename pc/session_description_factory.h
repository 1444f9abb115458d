// Turns a peer connection's offer and answer requests into JSEP session
// descriptions: owns the offer/answer factory and the transport-description
// factory, numbers session versions from 2, carries already gathered
// candidates into new descriptions, and always delivers results later on the
// signalling thread. With DTLS a request waits until the local certificate
// exists (given at construction or generated in the background).
//
//   vrtc::VrtcSessionDescriptionFactory factory(
//       signaling_thread, capabilities, &host, "4711", std::move(generator),
//       /*certificate=*/nullptr, &ssrc_generator);
//   factory.CreateOffer(observer, options);   // observer->OnSuccess later
//
// Signalling thread only: every public operation and every delivery.
#ifndef PC_SESSION_DESCRIPTION_FACTORY_H_
#define PC_SESSION_DESCRIPTION_FACTORY_H_

#include <stdint.h>

#include <memory>
#include <queue>
#include <string>

#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/rtc_error.h"
#include "api/scoped_refptr.h"
#include "p2p/base/transport_description_factory.h"
#include "pc/media_session.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/unique_id_generator.h"

namespace rtc {
class Thread;
}  // namespace rtc

namespace vrtc {

// What the factory reads from its peer connection.
class SessionDescriptionFactoryHost {
 public:
  virtual ~SessionDescriptionFactoryHost() = default;
  // The current descriptions, or null.
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;
  virtual PeerConnectionInterface::RTCConfiguration GetConfiguration() = 0;
  virtual bool IsIceRestartNeeded(const std::string& mid) const = 0;
  virtual bool IsIceRestartPending(const std::string& mid) const = 0;
  // False while the local and remote descriptions are not both applied.
  virtual bool GetSslRoleForMid(const std::string& mid, rtc::SSLRole* role) const = 0;
};

// The certificate generator's callback, passing its result on as signals.
class VrtcCertificateGeneratorCallback : public rtc::RTCCertificateGeneratorCallback,
                                         public sigslot::has_slots<> {
 public:
  void OnSuccess(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) override;
  void OnFailure() override;

  sigslot::signal<const rtc::scoped_refptr<rtc::RTCCertificate>&> SignalCertificateReady;
  sigslot::signal<> SignalRequestFailed;
};

// Copies the candidates of `source`'s section `content_name` that `dest`
// does not hold yet into `dest`.
void CarryOverCandidates(const SessionDescriptionInterface* source, const std::string& content_name,
                         SessionDescriptionInterface* dest);

class VrtcSessionDescriptionFactory : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  VrtcSessionDescriptionFactory(rtc::Thread* signaling_thread,
                                const rtcmedia::MediaCapabilities& capabilities,
                                SessionDescriptionFactoryHost* pc,
                                const std::string& session_id,
                                std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
                                const rtc::scoped_refptr<rtc::RTCCertificate>& certificate,
                                rtc::UniqueRandomIdGenerator* ssrc_generator);
  // Queued requests fail with "... failed because the session was shut
  // down"; results still pending are delivered before this returns.
  ~VrtcSessionDescriptionFactory() override;

  void CreateOffer(CreateSessionDescriptionObserver* observer,
                   const rtcmedia::OfferAnswerOptions& options);
  void CreateAnswer(CreateSessionDescriptionObserver* observer,
                    const rtcmedia::OfferAnswerOptions& options);

  void OnMessage(rtc::Message* msg) override;

  rtcmedia::OfferAnswerFactory* offer_answer_factory() { return &session_desc_factory_; }
  const rtcmedia::TransportDescriptionFactory* transport_desc_factory() const {
    return &transport_desc_factory_;
  }

  sigslot::signal<const rtc::scoped_refptr<rtc::RTCCertificate>&> SignalCertificateSet;

 private:
  enum CertificateState { kNotNeeded = 0, kWaiting = 1, kSucceeded = 2, kFailed = 3 };
  struct DescriptionRequest {
    enum Kind { kOffer = 0, kAnswer = 1 };
    Kind kind;
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer;
    rtcmedia::OfferAnswerOptions options;
  };

  void UseCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate);
  void HandleCertificateFailure();
  void FailQueuedRequests(const std::string& reason);
  void BuildOffer(const DescriptionRequest& request);
  void BuildAnswer(const DescriptionRequest& request);
  void PostFailed(CreateSessionDescriptionObserver* observer, const std::string& error);
  void PostSucceeded(CreateSessionDescriptionObserver* observer,
                     std::unique_ptr<SessionDescriptionInterface> description);

  std::queue<DescriptionRequest> queued_requests_;
  rtc::Thread* const signaling_thread_;
  rtcmedia::TransportDescriptionFactory transport_desc_factory_;
  rtcmedia::OfferAnswerFactory session_desc_factory_;
  uint64_t session_version_ = 2;
  std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator_;
  SessionDescriptionFactoryHost* const pc_;
  const std::string session_id_;
  CertificateState certificate_state_ = kNotNeeded;
  bool gm_key_type_ = false;
};

}  // namespace vrtc

#endif  // PC_SESSION_DESCRIPTION_FACTORY_H_
