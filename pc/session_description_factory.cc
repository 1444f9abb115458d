/*
 * Serves offer and answer requests from a peer connection host. It builds session descriptions
 * through an offer/answer factory and a transport-description factory, then wraps them as JSEP
 * descriptions numbered with an increasing session version. Each result, success or failure, is
 * posted to the signalling thread and reaches the observer only from OnMessage. With DTLS, the
 * certificate state gates the work: requests made while waiting are queued in order, then either
 * drained by UseCertificate once a certificate arrives or all failed by HandleCertificateFailure.
 * Candidates already in the local description are copied into new descriptions for sections that
 * are not restarting ICE.
 */
#include "pc/session_description_factory.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "pc/jsep_session_description.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// Message ids handled by OnMessage. The destructor treats the certificate id differently from the
// two result ids, so a new id needs a case in both places.
enum : uint32_t {
  MSG_CREATE_SESSIONDESCRIPTION_SUCCESS = 0,
  MSG_CREATE_SESSIONDESCRIPTION_FAILED = 1,
  MSG_USE_CONSTRUCTOR_CERTIFICATE = 2,
};

// Suffixes appended to "CreateOffer" or "CreateAnswer" to form the observer's error text, e.g.
// "CreateOffer failed because DTLS identity request failed".
constexpr char kFailedDueToIdentityFailed[] = " failed because DTLS identity request failed";
constexpr char kFailedDueToSessionShutdown[] = " failed because the session was shut down";

// Payload of a result message. It holds a reference to the observer so the observer stays alive
// until delivery, plus either the error or the built description.
struct CreateSessionDescriptionMsg : public rtc::MessageData {
  explicit CreateSessionDescriptionMsg(CreateSessionDescriptionObserver* observer, RTCError error)
      : observer(observer), error(std::move(error)) {}
  rtc::scoped_refptr<CreateSessionDescriptionObserver> observer;
  RTCError error;
  std::unique_ptr<SessionDescriptionInterface> description;
};

// Track ids are unique across all sections.
bool SenderIdsUnique(const rtcmedia::OfferAnswerOptions& options) {
  // Gathers every sender's track id from all sections and sorts them so equal ids become
  // neighbours, then reports whether no neighbours are equal. For example, "mic" in the audio
  // section and "mic" again in the video section yields false, while options with no senders at
  // all yield true.
  std::vector<std::string> ids;
  for (const rtcmedia::SectionOptions& section : options.section_options)
    for (const rtcmedia::SenderSpec& sender : section.sender_list) ids.push_back(sender.track_id);
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

// The factory connects UseCertificate to this signal. Because the factory has slots, its
// destruction disconnects them, so a result arriving after the factory is gone reaches nothing.
void VrtcCertificateGeneratorCallback::OnSuccess(
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  SignalCertificateReady(certificate);
}

void VrtcCertificateGeneratorCallback::OnFailure() { SignalRequestFailed(); }

// Finds the position of the named content in source and uses that same position as the media
// section index in both descriptions. It inserts each source candidate that dest does not already
// hold, so repeated calls add no duplicates. A null argument, a source without a description, an
// unknown name or an index past either description's section count leaves dest unchanged.
void CarryOverCandidates(const SessionDescriptionInterface* source, const std::string& content_name,
                         SessionDescriptionInterface* dest) {
  if (source == nullptr || dest == nullptr || source->description() == nullptr) return;
  const rtcmedia::ContentInfos& contents = source->description()->contents();
  auto it = std::find_if(contents.begin(), contents.end(), [&content_name](const rtcmedia::ContentInfo& c) {
    return c.name == content_name;
  });
  if (it == contents.end()) return;
  // Position of the content, e.g. 1 for "v" when the contents are "a" then "v".
  const size_t index = static_cast<size_t>(it - contents.begin());
  if (index >= source->media_section_count() || index >= dest->media_section_count()) return;
  const IceCandidateCollection* from = source->candidates_at(index);
  const IceCandidateCollection* to = dest->candidates_at(index);
  if (from == nullptr || to == nullptr) return;
  for (size_t i = 0; i < from->count(); ++i) {
    const IceCandidateInterface* candidate = from->at(i);
    if (!to->HasCandidate(candidate)) dest->InsertCandidate(candidate);
  }
}

VrtcSessionDescriptionFactory::VrtcSessionDescriptionFactory(
    rtc::Thread* signaling_thread, const rtcmedia::MediaCapabilities& capabilities,
    SessionDescriptionFactoryHost* pc, const std::string& session_id,
    std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate,
    rtc::UniqueRandomIdGenerator* ssrc_generator)
    : signaling_thread_(signaling_thread),
      session_desc_factory_(capabilities, &transport_desc_factory_, ssrc_generator),
      cert_generator_(std::move(cert_generator)),
      pc_(pc),
      session_id_(session_id) {
  // With neither generator nor certificate there is no DTLS. The state stays kNotNeeded, so
  // requests are built at once, and SDES crypto is required in the descriptions.
  if (!cert_generator_ && !certificate) {
    session_desc_factory_.set_secure(rtcmedia::SEC_REQUIRED);
    RTC_LOG(LS_SENSITIVE) << "DTLS-SRTP disabled.";
    return;
  }
  // With DTLS, SDES crypto is turned off, and the state becomes kWaiting so requests made right
  // after construction are queued. The transport factory gets the certificate and its secure
  // setting only later, in UseCertificate.
  session_desc_factory_.set_secure(rtcmedia::SEC_DISABLED);
  certificate_state_ = kWaiting;
  if (certificate) {
    RTC_LOG(LS_SENSITIVE) << "DTLS-SRTP enabled; has certificate parameter.";
    // Posting instead of calling UseCertificate defers it until the signalling thread dispatches
    // the message. If the factory is destroyed first, the destructor frees this payload without
    // applying it.
    signaling_thread_->Post(
        rtc::Location("VrtcSessionDescriptionFactory",
                      "../../pc/vrtc_session_description_factory.cc:165"),
        this, MSG_USE_CONSTRUCTOR_CERTIFICATE,
        new rtc::ScopedRefMessageData<rtc::RTCCertificate>(certificate.get()));
    return;
  }
  // The reference-counted callback is handed to the generator and may outlive the factory. Its
  // signals drive UseCertificate or HandleCertificateFailure.
  auto callback = rtc::make_ref_counted<VrtcCertificateGeneratorCallback>();
  callback->SignalRequestFailed.connect(this, &VrtcSessionDescriptionFactory::HandleCertificateFailure);
  callback->SignalCertificateReady.connect(this, &VrtcSessionDescriptionFactory::UseCertificate);
  const PeerConnectionInterface::RTCConfiguration config = pc_->GetConfiguration();
  // True only when the configuration has crypto options with the GM setting on. key_params then
  // starts as the reserved type and is replaced just below.
  gm_key_type_ = config.crypto_options && config.crypto_options->srtp.enable_gm_security;
  rtc::KeyParams key_params = gm_key_type_ ? rtc::KeyParams::Reserved() : rtc::KeyParams::ECDSA();
  if (gm_key_type_) {
    // The TLS library has no generator for the GM key type, so asking for it
    // would fail every offer and answer of this connection.
    RTC_LOG(LS_WARNING) << "No certificate of key type " << static_cast<int>(key_params.type())
                        << " can be generated; requesting ECDSA P-256 instead.";
    // Either way the generator is asked for ECDSA, which the tests check as KT_ECDSA.
    key_params = rtc::KeyParams::ECDSA(rtc::EC_NIST_P256);
  }
  RTC_LOG(LS_SENSITIVE) << "DTLS-SRTP enabled; sending DTLS identity request (key type: "
                        << static_cast<int>(key_params.type()) << ").";
  cert_generator_->GenerateCertificateAsync(key_params, absl::nullopt, callback);
}

// Queued requests are failed first so that their failure messages join the thread's queue. Then
// every message for this factory is removed, and each result message is delivered synchronously
// through OnMessage, so observers hear back before the factory is gone. A pending constructor
// certificate is only freed, never applied.
VrtcSessionDescriptionFactory::~VrtcSessionDescriptionFactory() {
  FailQueuedRequests(kFailedDueToSessionShutdown);
  rtc::MessageList pending;
  signaling_thread_->Clear(this, rtc::MQID_ANY, &pending);
  for (rtc::Message& msg : pending) {
    if (msg.message_id == MSG_USE_CONSTRUCTOR_CERTIFICATE) {
      delete msg.pdata;
      msg.pdata = nullptr;
    } else {
      OnMessage(&msg);
    }
  }
}

void VrtcSessionDescriptionFactory::UseCertificate(
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  RTC_LOG(LS_SENSITIVE) << "Setting new certificate.";
  // Setting kSucceeded before draining means CreateOffer and CreateAnswer calls from now on skip
  // the queue. The certificate is set on the transport factory before any queued request is built.
  certificate_state_ = kSucceeded;
  SignalCertificateSet(certificate);
  transport_desc_factory_.set_certificate(certificate);
  transport_desc_factory_.set_secure(rtcmedia::SEC_ENABLED);
  // Builds queued requests in the order they were made, so the first one gets the lowest session
  // version.
  while (!queued_requests_.empty()) {
    const DescriptionRequest request = std::move(queued_requests_.front());
    queued_requests_.pop();
    if (request.kind == DescriptionRequest::kOffer)
      BuildOffer(request);
    else
      BuildAnswer(request);
  }
}

void VrtcSessionDescriptionFactory::HandleCertificateFailure() {
  RTC_LOG(LS_ERROR) << "Asynchronous certificate generation request failed.";
  // The state stays kFailed, so every later CreateOffer or CreateAnswer fails immediately with the
  // same text.
  certificate_state_ = kFailed;
  FailQueuedRequests(kFailedDueToIdentityFailed);
}

void VrtcSessionDescriptionFactory::CreateOffer(CreateSessionDescriptionObserver* observer,
                                                const rtcmedia::OfferAnswerOptions& options) {
  std::string error = "CreateOffer";
  // Checks run in this order, so a failed certificate is reported even when the options are also
  // invalid.
  if (certificate_state_ == kFailed) {
    error += kFailedDueToIdentityFailed;
  } else if (!SenderIdsUnique(options)) {
    error += " called with invalid session options";
  } else {
    DescriptionRequest request{DescriptionRequest::kOffer, observer, options};
    // Whether it is queued or built now, the observer hears back only through a posted message,
    // never during this call.
    if (certificate_state_ == kWaiting)
      queued_requests_.push(std::move(request));
    else
      BuildOffer(request);
    return;
  }
  RTC_LOG(LS_ERROR) << error;
  PostFailed(observer, error);
}

void VrtcSessionDescriptionFactory::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                                 const rtcmedia::OfferAnswerOptions& options) {
  std::string error = "CreateAnswer";
  // Read here only for validation. BuildAnswer reads the remote description again when it runs,
  // which may be later if the request was queued.
  const SessionDescriptionInterface* remote = pc_->remote_description();
  if (certificate_state_ == kFailed) {
    error += kFailedDueToIdentityFailed;
  } else if (remote == nullptr) {
    error += " can't be called before SetRemoteDescription.";
  } else if (remote->sdp_type() != SdpType::kOffer) {
    error += " failed because remote_description is not an offer.";
  } else if (!SenderIdsUnique(options)) {
    error += " called with invalid session options.";
  } else {
    DescriptionRequest request{DescriptionRequest::kAnswer, observer, options};
    if (certificate_state_ == kWaiting)
      queued_requests_.push(std::move(request));
    else
      BuildAnswer(request);
    return;
  }
  RTC_LOG(LS_ERROR) << error;
  PostFailed(observer, error);
}

void VrtcSessionDescriptionFactory::BuildOffer(const DescriptionRequest& request) {
  // Works on a copy, so the ICE restart flags set here stay out of the stored request. Flags are
  // only raised, never cleared, and only when a local description exists.
  rtcmedia::OfferAnswerOptions options = request.options;
  const SessionDescriptionInterface* local = pc_->local_description();
  if (local != nullptr) {
    for (rtcmedia::SectionOptions& section : options.section_options)
      if (pc_->IsIceRestartNeeded(section.mid)) section.transport_options.restart_ice = true;
  }
  std::unique_ptr<rtcmedia::SessionDescription> desc = session_desc_factory_.CreateOffer(
      options, local ? local->description() : nullptr);
  // session_version_ advances only when a description was built, so a failed build leaves its
  // number for the next one.
  if (!desc) {
    PostFailed(request.observer.get(), "Failed to initialize the offer.");
    return;
  }
  auto offer = std::make_unique<JsepSessionDescription>(SdpType::kOffer, std::move(desc), session_id_,
                                                        std::to_string(session_version_++));
  if (local != nullptr) {
    // Sections restarting ICE get no old candidates; only sections keeping their credentials
    // inherit them.
    for (const rtcmedia::SectionOptions& section : options.section_options)
      if (!section.transport_options.restart_ice) CarryOverCandidates(local, section.mid, offer.get());
  }
  PostSucceeded(request.observer.get(), std::move(offer));
}

void VrtcSessionDescriptionFactory::BuildAnswer(const DescriptionRequest& request) {
  rtcmedia::OfferAnswerOptions options = request.options;
  const SessionDescriptionInterface* remote = pc_->remote_description();
  const SessionDescriptionInterface* local = pc_->local_description();
  if (remote != nullptr) {
    // Unlike offers, restart_ice is overwritten from the host's pending flag for every section,
    // clearing any value the caller set. prefer_passive_role is set only when the host knows the
    // DTLS role for that mid, becoming true for SSL_SERVER.
    for (rtcmedia::SectionOptions& section : options.section_options) {
      section.transport_options.restart_ice = pc_->IsIceRestartPending(section.mid);
      rtc::SSLRole role;
      if (pc_->GetSslRoleForMid(section.mid, &role))
        section.transport_options.prefer_passive_role = role == rtc::SSL_SERVER;
    }
  }
  std::unique_ptr<rtcmedia::SessionDescription> desc = session_desc_factory_.CreateAnswer(
      remote ? remote->description() : nullptr, options, local ? local->description() : nullptr);
  if (!desc) {
    PostFailed(request.observer.get(), "Failed to initialize the answer.");
    return;
  }
  auto answer = std::make_unique<JsepSessionDescription>(SdpType::kAnswer, std::move(desc),
                                                         session_id_, std::to_string(session_version_++));
  if (local != nullptr) {
    for (const rtcmedia::SectionOptions& section : options.section_options)
      if (!section.transport_options.restart_ice) CarryOverCandidates(local, section.mid, answer.get());
  }
  PostSucceeded(request.observer.get(), std::move(answer));
}

void VrtcSessionDescriptionFactory::FailQueuedRequests(const std::string& reason) {
  while (!queued_requests_.empty()) {
    // The reference is used before pop, while it is still valid. Failures are posted in queue
    // order, each prefixed with its request kind.
    const DescriptionRequest& request = queued_requests_.front();
    PostFailed(request.observer.get(),
               (request.kind == DescriptionRequest::kAnswer ? "CreateAnswer" : "CreateOffer") + reason);
    queued_requests_.pop();
  }
}

void VrtcSessionDescriptionFactory::PostFailed(CreateSessionDescriptionObserver* observer,
                                               const std::string& error) {
  // Every failure is reported as INTERNAL_ERROR, whatever its cause.
  auto* msg = new CreateSessionDescriptionMsg(observer, RTCError(RTCErrorType::INTERNAL_ERROR, error));
  signaling_thread_->Post(rtc::Location("PostCreateSessionDescriptionFailed",
                                        "../../pc/vrtc_session_description_factory.cc:454"),
                          this, MSG_CREATE_SESSIONDESCRIPTION_FAILED, msg);
  RTC_LOG(LS_ERROR) << "Create SDP failed: " << error;
}

void VrtcSessionDescriptionFactory::PostSucceeded(
    CreateSessionDescriptionObserver* observer, std::unique_ptr<SessionDescriptionInterface> description) {
  auto* msg = new CreateSessionDescriptionMsg(observer, RTCError::OK());
  // Ownership of the description moves into the message and, on delivery, to the observer.
  msg->description = std::move(description);
  signaling_thread_->Post(rtc::Location("PostCreateSessionDescriptionSucceeded",
                                        "../../pc/vrtc_session_description_factory.cc:466"),
                          this, MSG_CREATE_SESSIONDESCRIPTION_SUCCESS, msg);
}

void VrtcSessionDescriptionFactory::OnMessage(rtc::Message* msg) {
  switch (msg->message_id) {
    case MSG_CREATE_SESSIONDESCRIPTION_SUCCESS: {
      // Each result case takes ownership of pdata and nulls the field, so the payload is freed
      // exactly once, after delivery. Unknown ids are ignored.
      std::unique_ptr<CreateSessionDescriptionMsg> param(
          static_cast<CreateSessionDescriptionMsg*>(msg->pdata));
      msg->pdata = nullptr;
      // The observer interface takes ownership of the description.
      param->observer->OnSuccess(param->description.release());
      break;
    }
    case MSG_CREATE_SESSIONDESCRIPTION_FAILED: {
      std::unique_ptr<CreateSessionDescriptionMsg> param(
          static_cast<CreateSessionDescriptionMsg*>(msg->pdata));
      msg->pdata = nullptr;
      param->observer->OnFailure(std::move(param->error));
      break;
    }
    case MSG_USE_CONSTRUCTOR_CERTIFICATE: {
      std::unique_ptr<rtc::ScopedRefMessageData<rtc::RTCCertificate>> param(
          static_cast<rtc::ScopedRefMessageData<rtc::RTCCertificate>*>(msg->pdata));
      msg->pdata = nullptr;
      RTC_LOG(LS_INFO) << "Using certificate supplied to the constructor.";
      // Applying the constructor certificate here drains every request queued since construction.
      UseCertificate(param->data());
      break;
    }
    default:
      break;
  }
}

}  // namespace vrtc
