/*
 * Builds and keeps the transport stacks that carry each negotiated m= section, driven by local and
 * remote session descriptions. Applying a description runs on the network thread in three stages.
 * First it validates the BUNDLE group and adopts it, then it creates one JsepTransport per
 * unbundled section or per bundle tag, and finally it binds every mid and pushes ICE role and
 * transport parameters into each transport. jsep_transports_by_name_ owns the transports, keyed by
 * the name of the section that created them, while mid_to_transport_ maps every mid to the
 * transport it uses, so bundled mids share the tag's transport. Each binding change is reported to
 * settings_.observer. Public entry points called off the network thread re-run themselves there
 * through a blocking Invoke.
 */
#include "pc/jsep_transport_controller.h"

#include <algorithm>
#include <set>
#include <utility>

#include "p2p/base/dtls_transport.h"
#include "p2p/base/no_op_dtls_transport.h"
#include "p2p/base/p2p_transport_channel.h"
#include "p2p/base/port.h"
#include "rtc_base/helpers.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace vrtc {

namespace {

// Group semantics looked up in every description this file checks.
constexpr char kBundleSemantics[] = "BUNDLE";

// All description and candidate errors in this file use INVALID_PARAMETER.
RTCError InvalidParameter(std::string message) {
  return RTCError(RTCErrorType::INVALID_PARAMETER, std::move(message));
}

// A remote candidate this side may use: a real address, and no well-known
// low port on which it could be made to talk to a local service.
RTCError VerifyCandidate(const rtcmedia::Candidate& candidate) {
  const rtc::SocketAddress& address = candidate.address();
  if (address.IsNil() || rtc::IPIsAny(address.ipaddr()))
    return InvalidParameter("candidate has address of zero");
  const int port = address.port();
  // TCP candidates pass when the port is 0, when their tcptype is "active", or when the port is at
  // least 1024. A TCP candidate of type "active" on port 500 passes, while the same port over UDP
  // falls through to the final rejection.
  if (candidate.protocol() == rtcmedia::TCP_PROTOCOL_NAME &&
      (port == 0 || candidate.tcptype() == "active" || port >= 1024)) {
    return RTCError::OK();
  }
  // The remaining candidates, non-TCP or TCP that is not "active", pass from port 1024 upward.
  if (port >= 1024) return RTCError::OK();
  // Of the low ports, only 80 and 443 are allowed, and only when IPIsPrivate is false: 443 on a
  // private address fails, 443 on a public one passes.
  if (port == 80 || port == 443) {
    if (rtc::IPIsPrivate(address.ipaddr()))
      return InvalidParameter("candidate has port of 80 or 443 with private IP address");
    return RTCError::OK();
  }
  return InvalidParameter("candidate has port below 1024, but not 80 or 443");
}

// Returns the first failing candidate's error, or OK for an empty list; callers check before
// adding anything, so one bad candidate refuses the whole list.
RTCError VerifyCandidates(const std::vector<rtcmedia::Candidate>& candidates) {
  for (const rtcmedia::Candidate& candidate : candidates) {
    RTCError error = VerifyCandidate(candidate);
    if (!error.ok()) return error;
  }
  return RTCError::OK();
}

// Only kRtp sections may negotiate RTCP mux and get a separate RTCP transport pair; other
// protocols are treated as always multiplexing.
bool IsRtpSection(const rtcmedia::ContentInfo& content) {
  return content.type == rtcmedia::ContentProtocol::kRtp;
}

}  // namespace

JsepTransportController::Settings::Settings() = default;
JsepTransportController::Settings::Settings(const Settings&) = default;
JsepTransportController::Settings& JsepTransportController::Settings::operator=(const Settings&) =
    default;
JsepTransportController::Settings::~Settings() = default;

// Two random 32-bit ids form the high and low halves of the 64-bit tiebreaker that
// NewDtlsTransport gives to every ICE transport this controller makes.
JsepTransportController::JsepTransportController(rtc::Thread* signaling_thread,
                                                 rtc::Thread* network_thread,
                                                 rtcmedia::PortAllocator* port_allocator,
                                                 AsyncResolverFactory* async_resolver_factory,
                                                 Settings settings)
    : signaling_thread_(signaling_thread),
      network_thread_(network_thread),
      port_allocator_(port_allocator),
      async_resolver_factory_(async_resolver_factory),
      settings_(std::move(settings)),
      ice_tiebreaker_((uint64_t{rtc::CreateRandomId()} << 32) | rtc::CreateRandomId()) {}

// Runs on the network thread and blocks until done: the observer is told that each transport is
// gone before both maps are cleared.
JsepTransportController::~JsepTransportController() {
  network_thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("~JsepTransportController"),
                                [this] { DestroyAllTransports_n(); });
}

// Called off the network thread, it re-runs itself there and returns that result. The pointer is
// kept in local_desc_ and read in later applies, so the description must stay alive after this
// call.
RTCError JsepTransportController::SetLocalDescription(
    SdpType type, const rtcmedia::SessionDescription* description) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<RTCError>(
        RTC_FROM_HERE, [=] { return SetLocalDescription(type, description); });
  }
  // Only the first local description sets initial_offerer_: an offer makes this side controlling,
  // an answer controlled. After that, ChooseIceRole may still change the role per section.
  if (!initial_offerer_) {
    initial_offerer_ = type == SdpType::kOffer;
    ApplyIceRole_n(*initial_offerer_ ? rtcmedia::ICEROLE_CONTROLLING
                                     : rtcmedia::ICEROLE_CONTROLLED);
  }
  return ApplySessionDescription_n(/*local=*/true, type, description);
}

// Same thread hop as SetLocalDescription; the description is kept in remote_desc_.
RTCError JsepTransportController::SetRemoteDescription(
    SdpType type, const rtcmedia::SessionDescription* description, bool transport_flag) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<RTCError>(RTC_FROM_HERE, [=] {
      return SetRemoteDescription(type, description, transport_flag);
    });
  }
  return ApplySessionDescription_n(/*local=*/false, type, description);
}

// bundle_mids_ mirrors the group's names as a set, so IsBundled is a lookup instead of a scan. It
// is cleared first, so names from a previous group do not linger; null drops the group.
void JsepTransportController::SetBundleGroup_n(const rtcmedia::SectionGroup* group) {
  bundle_mids_.clear();
  if (group == nullptr) {
    bundle_group_.reset();
    return;
  }
  bundle_group_ = *group;
  bundle_mids_.insert(group->content_names().begin(), group->content_names().end());
}

// bundle_group_ must be set, because it is dereferenced. A group left with no names is dropped
// altogether, so later bundle_group_ checks see no group.
void JsepTransportController::RemoveFromBundleGroup_n(const std::string& mid) {
  bundle_group_->EraseName(mid);
  bundle_mids_.erase(mid);
  if (bundle_group_->content_names().empty()) SetBundleGroup_n(nullptr);
}

bool JsepTransportController::IsBundled(const std::string& mid) const {
  return bundle_mids_.count(mid) > 0;
}

// The tag is the group's lead name; false with no group or with a group that has no lead.
bool JsepTransportController::IsBundleTag(const std::string& mid) const {
  return bundle_group_ && bundle_group_->LeadName() != nullptr &&
         *bundle_group_->LeadName() == mid;
}

// The flag stays raised for the whole apply, including early error returns. Aggregate states are
// recomputed once afterwards, and only if aggregates_dirty_ is set.
RTCError JsepTransportController::ApplySessionDescription_n(
    bool local, SdpType type, const rtcmedia::SessionDescription* description) {
  applying_description_ = true;
  RTCError result = ApplySessionDescriptionSteps_n(local, type, description);
  applying_description_ = false;
  if (aggregates_dirty_) UpdateAggregateStates_n();
  return result;
}

RTCError JsepTransportController::ApplySessionDescriptionSteps_n(
    bool local, SdpType type, const rtcmedia::SessionDescription* description) {
  if (description == nullptr)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Session description is null.");
  // Stored before validation, because ValidateBundleGroup_n reads local_desc_ and remote_desc_ for
  // its both-sides-bundle check, which must include this description.
  if (local) {
    local_desc_ = description;
  } else {
    remote_desc_ = description;
  }

  RTCError error = ValidateBundleGroup_n(local, type, description);
  if (!error.ok()) return error;

  // Filled only while a group is active; only the tag section uses them, for the whole group.
  std::vector<int> merged_ids;
  absl::optional<std::string> bundle_media_alt;
  absl::optional<std::string> bundle_data_alt;
  if (bundle_group_) {
    error = MergeBundleAttributes_n(description, &merged_ids, &bundle_media_alt,
                                    &bundle_data_alt);
    if (!error.ok()) return error;
  }

  // First pass: create a transport for every section that owns one, meaning unrejected and either
  // unbundled or the tag. It must finish before the second pass binds members to the tag's
  // transport. For a group {0,1,2} with lead 0, only transport "0" is created.
  for (const rtcmedia::ContentInfo& content : description->contents()) {
    if (content.rejected || (IsBundled(content.name) && !IsBundleTag(content.name))) continue;
    error = CreateTransportsForContent_n(local, content, description);
    if (!error.ok()) return error;
  }

  const auto& contents = description->contents();
  const auto& transport_infos = description->transport_infos();
  // Indexed loop because transport_infos[i] belongs to contents[i].
  for (size_t i = 0; i < contents.size(); ++i) {
    const rtcmedia::ContentInfo& content = contents[i];
    if (content.rejected) {
      DropRejectedContent_n(content);
      continue;
    }
    // A bundled member binds to the tag's transport. Then any transport created under the member's
    // own name, for example by an earlier unbundled description, is destroyed once no mid points
    // at it.
    if (IsBundled(content.name) && !IsBundleTag(content.name)) {
      if (!BindTransportToMid_n(content.name, TransportByName(*bundle_group_->LeadName())))
        return InvalidParameter("Failed to process the bundled m= section.");
      DestroyTransportIfUnused_n(content.name);
      continue;
    }
    const rtcmedia::MediaContentDescription* media = content.media_description();
    if (media == nullptr || i >= transport_infos.size()) {
      // The reader pairs every section with a transport info; anything else
      // is a malformed description, not something to index past.
      return InvalidParameter("The m= section:" + content.name +
                              " has no media or transport description.");
    }
    // With the require policy, an RTP section without rtcp-mux refuses the whole description.
    if (IsRtpSection(content) &&
        settings_.rtcp_mux_policy == PeerConnectionInterface::kRtcpMuxPolicyRequire &&
        !media->GetRtcpMux()) {
      return InvalidParameter("The m= section:" + content.name +
                              " is invalid. RTCP-MUX is not enabled when it is required.");
    }

    std::vector<int> extension_ids;
    absl::optional<std::string> media_alt;
    absl::optional<std::string> data_alt;
    // The tag carries the ids and alt-protocols merged over the whole group. Any other section
    // carries its own ids, with its alt-protocol placed in the data or the media slot by its media
    // type.
    if (IsBundleTag(content.name)) {
      extension_ids = merged_ids;
      media_alt = bundle_media_alt;
      data_alt = bundle_data_alt;
    } else {
      extension_ids = EncryptedHeaderExtensionIds(content);
      if (media->GetType() == rtcmedia::MEDIA_TYPE_DATA) {
        data_alt = media->GetAltProtocol();
      } else {
        media_alt = media->GetAltProtocol();
      }
    }
    // -1 means no abs-send-time id; it is only looked up when external SRTP auth is on.
    const int abs_send_time_id =
        settings_.external_srtp_auth ? AbsSendTimeExtensionId(content) : -1;

    // The binding comes from the first pass, from the bundle branch above, or from an earlier
    // apply, so a missing one is reported as internal.
    rtcmedia::JsepTransport* transport = JsepTransportForMid(content.name);
    if (transport == nullptr) {
      return RTCError(RTCErrorType::INTERNAL_ERROR,
                      "No transport for the m= section:" + content.name + ".");
    }
    // ApplyIceRole_n sets the role on every transport, so with several sections the role chosen
    // for the last section processed is the one that stays.
    ApplyIceRole_n(ChooseIceRole(transport, transport_infos[i], type, local));

    rtcmedia::JsepTransportParams params;
    // Non-RTP sections always mux.
    params.rtcp_mux = !IsRtpSection(content) || media->GetRtcpMux();
    params.sdes_cryptos = media->GetCryptos();
    params.encrypted_ext_ids = extension_ids;
    params.abs_send_time_ext_id = abs_send_time_id;
    params.transport_description = transport_infos[i].description;
    params.media_protocol_alt = media_alt;
    params.data_protocol_alt = data_alt;

    // A failure is rewrapped as INVALID_PARAMETER with the section named, e.g. "Failed to apply
    // the description for 0: <message>", and stops the apply.
    error = local ? transport->ApplyLocalParams(params, type)
                  : transport->ApplyRemoteParams(params, type);
    if (!error.ok()) {
      const std::string message = std::string("Failed to apply the description for ") +
                                  content.name + ": " + error.message();
      RTC_LOG(LS_ERROR) << message << " (" << "INVALID_PARAMETER" << ")";
      return InvalidParameter(message);
    }
  }
  return RTCError::OK();
}

RTCError JsepTransportController::ValidateBundleGroup_n(
    bool local, SdpType type, const rtcmedia::SessionDescription* description) {
  // Indexes, so that checking a group costs no more than reading it.
  std::map<std::string, const rtcmedia::ContentInfo*> sections;
  // emplace keeps the first section when two share a name.
  for (const rtcmedia::ContentInfo& content : description->contents())
    sections.emplace(content.name, &content);
  auto section = [&](const std::string& mid) -> const rtcmedia::ContentInfo* {
    auto it = sections.find(mid);
    return it == sections.end() ? nullptr : it->second;
  };
  const rtcmedia::SectionGroup* group = description->FindGroup(kBundleSemantics);
  std::set<std::string> group_mids;
  if (group != nullptr) {
    // Each mid in the group must name a section of this description.
    for (const std::string& mid : group->content_names()) {
      if (section(mid) == nullptr) {
        return InvalidParameter("The BUNDLE group contains MID:" + mid +
                                " matching no m= section.");
      }
      group_mids.insert(mid);
    }
  }

  // For an answer, the offer is the stored description of the other side. Each mid in the answer's
  // group must appear in the offered group, so with no offered group any answer group fails. A mid
  // of the current group may leave only if its section is present and rejected.
  if (type == SdpType::kAnswer) {
    const rtcmedia::SessionDescription* offer = local ? remote_desc_ : local_desc_;
    const rtcmedia::SectionGroup* offered =
        offer != nullptr ? offer->FindGroup(kBundleSemantics) : nullptr;
    if (group != nullptr) {
      std::set<std::string> offered_mids;
      if (offered != nullptr)
        offered_mids.insert(offered->content_names().begin(), offered->content_names().end());
      for (const std::string& mid : group->content_names()) {
        if (offered_mids.count(mid) == 0) {
          return InvalidParameter(
              "The BUNDLE group in answer contains a MID that was not in the offered group.");
        }
      }
    }
    if (bundle_group_) {
      for (const std::string& mid : bundle_group_->content_names()) {
        if (group_mids.count(mid) > 0) continue;
        const rtcmedia::ContentInfo* content = section(mid);
        if (content == nullptr || !content->rejected) {
          return InvalidParameter("Answer cannot remove m= section  " + mid +
                                  " from already-established BUNDLE group.");
        }
      }
    }
  }

  // Max-bundle needs a group in every description, offer and answer alike.
  if (settings_.bundle_policy == PeerConnectionInterface::kBundlePolicyMaxBundle &&
      group == nullptr) {
    return InvalidParameter("max-bundle is used but no bundle group found.");
  }

  // The group is adopted under max-bundle, or on an answer when both stored descriptions contain a
  // BUNDLE group. In both cases group is non-null at this point, and otherwise bundle_group_ keeps
  // its previous value.
  const bool both_bundle = local_desc_ != nullptr && remote_desc_ != nullptr &&
                           local_desc_->ContainsGroup(kBundleSemantics) &&
                           remote_desc_->ContainsGroup(kBundleSemantics);
  if (settings_.bundle_policy == PeerConnectionInterface::kBundlePolicyMaxBundle ||
      (type == SdpType::kAnswer && both_bundle)) {
    SetBundleGroup_n(group);
  }

  // The tag must have a section. If the tag is rejected, every member present in this description
  // must be rejected too.
  if (bundle_group_ && bundle_group_->LeadName() != nullptr) {
    const rtcmedia::ContentInfo* tag = section(*bundle_group_->LeadName());
    if (tag == nullptr)
      return InvalidParameter("An m= section associated with the BUNDLE-tag doesn't exist.");
    if (tag->rejected) {
      for (const std::string& mid : bundle_group_->content_names()) {
        // A member kept from an earlier negotiation that has no section in
        // this description is treated as rejected.
        const rtcmedia::ContentInfo* member = section(mid);
        if (member != nullptr && !member->rejected)
          return InvalidParameter("The m= section:" + mid + " should be rejected.");
      }
    }
  }
  return RTCError::OK();
}

// Walks the sections currently in bundle_mids_. Encrypted ids are collected as a union, in
// first-seen order and without repeats. For each kind, data or media, the first section's
// alt-protocol is kept and every later section of that kind must equal it, including both being
// absent. Media sections with "foo" and with none fail with 'foo' and ''.
RTCError JsepTransportController::MergeBundleAttributes_n(
    const rtcmedia::SessionDescription* description, std::vector<int>* merged_ids,
    absl::optional<std::string>* media_alt, absl::optional<std::string>* data_alt) const {
  bool media_seen = false;
  bool data_seen = false;
  for (const rtcmedia::ContentInfo& content : description->contents()) {
    if (!IsBundled(content.name)) continue;
    for (int id : EncryptedHeaderExtensionIds(content)) {
      if (std::find(merged_ids->begin(), merged_ids->end(), id) == merged_ids->end())
        merged_ids->push_back(id);
    }
    const rtcmedia::MediaContentDescription* media = content.media_description();
    // A section without a media description still adds ids above (none) but takes no part in the
    // alt-protocol check.
    if (media == nullptr) continue;
    const bool data = media->GetType() == rtcmedia::MEDIA_TYPE_DATA;
    bool& seen = data ? data_seen : media_seen;
    absl::optional<std::string>& kept = data ? *data_alt : *media_alt;
    if (!seen) {
      seen = true;
      kept = media->GetAltProtocol();
    } else if (kept != media->GetAltProtocol()) {
      return InvalidParameter(
          std::string("The BUNDLE group contains conflicting alt-protocols for ") +
          (data ? "data" : "media") + " ('" + kept.value_or("") + "' and '" +
          media->GetAltProtocol().value_or("") + "')");
    }
  }
  return RTCError::OK();
}

std::vector<int> JsepTransportController::EncryptedHeaderExtensionIds(
    const rtcmedia::ContentInfo& content) const {
  // Empty unless encrypted header extensions are enabled. Otherwise it lists the ids of extensions
  // flagged encrypt, each once, in header order.
  std::vector<int> ids;
  const rtcmedia::MediaContentDescription* media = content.media_description();
  if (!settings_.crypto_options.srtp.enable_encrypted_rtp_header_extensions || media == nullptr)
    return ids;
  for (const RtpExtension& extension : media->GetHeaderExtensions()) {
    if (extension.encrypt && std::find(ids.begin(), ids.end(), extension.id) == ids.end())
      ids.push_back(extension.id);
  }
  return ids;
}

// First abs-send-time extension id of the section, or -1 when it has none or no media description.
int JsepTransportController::AbsSendTimeExtensionId(const rtcmedia::ContentInfo& content) const {
  const rtcmedia::MediaContentDescription* media = content.media_description();
  if (media == nullptr) return -1;
  for (const RtpExtension& extension : media->GetHeaderExtensions()) {
    if (extension.uri == RtpExtension::kAbsSendTimeUri) return extension.id;
  }
  return -1;
}

// Starts from the current role. For a local description, a full-ICE local side facing an ICE-lite
// remote moves from controlled to controlling. With reassess on restart, changed credentials and
// no lite remote, an offer gives controlling and an answer controlled. For a remote description, a
// lite remote makes a controlled side controlling, and a lite local side facing a full remote
// gives up controlling.
rtcmedia::IceRole JsepTransportController::ChooseIceRole(
    rtcmedia::JsepTransport* transport, const rtcmedia::TransportInfo& transport_info,
    SdpType type, bool local) const {
  rtcmedia::IceRole role = ice_role_;
  const rtcmedia::TransportDescription& description = transport_info.description;
  if (local) {
    const rtcmedia::JsepTransportParams* remote = transport->remote_params();
    const bool remote_lite =
        remote != nullptr && remote->transport_description.ice_mode == rtcmedia::ICEMODE_LITE;
    if (remote_lite && role == rtcmedia::ICEROLE_CONTROLLED &&
        description.ice_mode == rtcmedia::ICEMODE_FULL) {
      role = rtcmedia::ICEROLE_CONTROLLING;
    }
    const rtcmedia::JsepTransportParams* old_local = transport->local_params();
    if (settings_.reassess_ice_role_on_restart && old_local != nullptr &&
        (old_local->transport_description.username_fragment != description.username_fragment ||
         old_local->transport_description.password != description.password) &&
        !remote_lite) {
      role = type == SdpType::kOffer ? rtcmedia::ICEROLE_CONTROLLING
                                     : rtcmedia::ICEROLE_CONTROLLED;
    }
    return role;
  }
  if (role == rtcmedia::ICEROLE_CONTROLLED && description.ice_mode == rtcmedia::ICEMODE_LITE)
    role = rtcmedia::ICEROLE_CONTROLLING;
  const rtcmedia::JsepTransportParams* own = transport->local_params();
  if (own != nullptr && own->transport_description.ice_mode == rtcmedia::ICEMODE_LITE &&
      role == rtcmedia::ICEROLE_CONTROLLING && description.ice_mode == rtcmedia::ICEMODE_FULL) {
    role = rtcmedia::ICEROLE_CONTROLLED;
  }
  return role;
}

void JsepTransportController::ApplyIceRole_n(rtcmedia::IceRole role) {
  // Every transport already has the stored role (new ones get it when they
  // are made): only a change needs a pass over them.
  if (role == ice_role_) return;
  // Stored before the pass, so transports created later also get it through NewDtlsTransport.
  ice_role_ = role;
  for (rtcmedia::DtlsTransportInternal* dtls : AllDtlsTransports_n())
    dtls->ice_transport()->SetIceRole(role);
}

// Component 1 is RTP and 2 is RTCP. The factory is used when set; otherwise a P2PTransportChannel
// is built on the port allocator and resolver factory.
std::unique_ptr<rtcmedia::IceTransportInternal> JsepTransportController::NewIceTransport(
    const std::string& name, int component) {
  if (settings_.transport_factory != nullptr)
    return settings_.transport_factory->CreateIceTransport(name, component);
  return std::make_unique<rtcmedia::P2PTransportChannel>(name, component, port_allocator_,
                                                         async_resolver_factory_,
                                                         /*event_log=*/nullptr,
                                                         settings_.ice_transport_kind);
}

// NoOpDtlsTransport is used when a media transport factory is set and both media and data ride on
// media transport; otherwise the factory's or a real DtlsTransport. Role, tiebreaker, ICE config
// and any certificate are copied here, so a transport created after SetIceConfig or
// SetLocalCertificate still gets them.
std::unique_ptr<rtcmedia::DtlsTransportInternal> JsepTransportController::NewDtlsTransport(
    rtcmedia::IceTransportInternal* ice) {
  std::unique_ptr<rtcmedia::DtlsTransportInternal> dtls;
  if (settings_.media_transport_factory != nullptr && settings_.media_transport_for_media &&
      settings_.media_transport_for_data) {
    dtls = std::make_unique<rtcmedia::NoOpDtlsTransport>(ice, settings_.crypto_options);
  } else if (settings_.transport_factory != nullptr) {
    dtls = settings_.transport_factory->CreateDtlsTransport(ice, settings_.crypto_options);
  } else {
    dtls = std::make_unique<rtcmedia::DtlsTransport>(ice, settings_.crypto_options,
                                                     settings_.event_log);
  }
  dtls->SetSslMaxProtocolVersion(settings_.max_ssl_version);
  dtls->ice_transport()->SetIceRole(ice_role_);
  dtls->ice_transport()->SetIceTiebreaker(ice_tiebreaker_);
  dtls->ice_transport()->SetIceConfig(ice_config_);
  if (certificate_) dtls->SetLocalCertificate(certificate_);

  dtls->SignalWritableState.connect(this,
                                    &JsepTransportController::OnTransportWritabilityChanged_n);
  dtls->SignalReceivingState.connect(this, &JsepTransportController::OnTransportReceivingState_n);
  dtls->SignalDtlsHandshakeError.connect(this, &JsepTransportController::OnDtlsHandshakeError);
  rtcmedia::IceTransportInternal* ice_transport = dtls->ice_transport();
  ice_transport->SignalGatheringState.connect(
      this, &JsepTransportController::OnTransportGatheringState_n);
  ice_transport->SignalCandidateGathered.connect(
      this, &JsepTransportController::OnTransportCandidateGathered_n);
  ice_transport->SignalCandidateError.connect(
      this, &JsepTransportController::OnTransportCandidateError_n);
  ice_transport->SignalCandidatesRemoved.connect(
      this, &JsepTransportController::OnTransportCandidatesRemoved_n);
  ice_transport->SignalCandidatePairChanged.connect(
      this, &JsepTransportController::OnTransportCandidatePairChanged_n);
  ice_transport->SignalRoleConflict.connect(this, &JsepTransportController::OnIceRoleConflict_n);
  // Both ICE state signals feed the same handler.
  ice_transport->SignalStateChanged.connect(this,
                                            &JsepTransportController::OnIceTransportStateChanged_n);
  ice_transport->SignalIceTransportStateChanged.connect(
      this, &JsepTransportController::OnIceTransportStateChanged_n);
  ice_transport->SignalAdapterInfo.connect(this,
                                           &JsepTransportController::OnSelectConnectionAdapterChange);
  ice_transport->SignalAdapterAux.connect(this, &JsepTransportController::OnAdapterInfo);
  return dtls;
}

// Returns OK at once when a transport with this name already exists, so a repeated description
// reuses its stack. A section with SDES crypto is refused once a certificate is set.
RTCError JsepTransportController::CreateTransportsForContent_n(
    bool local, const rtcmedia::ContentInfo& content,
    const rtcmedia::SessionDescription* description) {
  if (TransportByName(content.name) != nullptr) return RTCError::OK();
  const rtcmedia::MediaContentDescription* media = content.media_description();
  if (media == nullptr) {
    return InvalidParameter("The m= section:" + content.name + " has no media description.");
  }
  if (certificate_ && !media->GetCryptos().empty())
    return InvalidParameter("SDES and DTLS-SRTP cannot be enabled at the same time.");

  std::unique_ptr<rtcmedia::IceTransportInternal> ice = NewIceTransport(content.name, 1);
  std::unique_ptr<MediaTransportInterface> media_transport;
  std::unique_ptr<DatagramTransportInterface> datagram_transport;
  // Media and datagram transports are only tried when a media transport factory is set.
  if (settings_.media_transport_factory != nullptr) {
    media_transport = MaybeCreateMediaTransport_n(local, description, ice.get());
    datagram_transport = MaybeCreateDatagramTransport_n(local, content, description, ice.get());
  }
  std::unique_ptr<rtcmedia::DtlsTransportInternal> rtp_dtls = NewDtlsTransport(ice.get());

  std::unique_ptr<rtcmedia::IceTransportInternal> rtcp_ice;
  std::unique_ptr<rtcmedia::DtlsTransportInternal> rtcp_dtls;
  // An RTCP pair, with component 2, is created only under the negotiate policy for RTP sections.
  // Otherwise rtcp_dtls stays null and rtcp_mux_enabled is true.
  if (settings_.rtcp_mux_policy == PeerConnectionInterface::kRtcpMuxPolicyNegotiate &&
      IsRtpSection(content)) {
    rtcp_ice = NewIceTransport(content.name, 2);
    rtcp_dtls = NewDtlsTransport(rtcp_ice.get());
  }

  std::unique_ptr<DatagramRtpTransport> datagram_rtp;
  if (datagram_transport && settings_.datagram_transport_for_media) {
    RTC_LOG(LS_INFO) << "Creating UnencryptedRtpTransport, because datagram transport is used.";
    datagram_rtp = std::make_unique<DatagramRtpTransport>(media->GetHeaderExtensions(),
                                                          ice.get(), datagram_transport.get());
  }

  const bool rtcp_mux_enabled = rtcp_dtls == nullptr;
  std::unique_ptr<RtpTransport> unencrypted;
  std::unique_ptr<SrtpTransport> sdes;
  rtc::scoped_refptr<rtcmedia::CryptoTransport> crypto;
  std::unique_ptr<DtlsSrtpTransport> dtls_srtp;
  // Exactly one RTP transport is made: unencrypted when encryption is disabled, DTLS-SRTP when the
  // section has no SDES crypto, SDES otherwise.
  if (settings_.encryption_disabled) {
    RTC_LOG(LS_INFO) << "Creating UnencryptedRtpTransport, becayse encryption is disabled.";
    unencrypted = std::make_unique<RtpTransport>(rtcp_mux_enabled);
    unencrypted->AttachRtpPacketTransport(rtp_dtls.get());
    if (rtcp_dtls) unencrypted->AttachRtcpPacketTransport(rtcp_dtls.get());
  } else if (media->GetCryptos().empty()) {
    RTC_LOG(LS_SENSITIVE) << "Creating DtlsSrtpTransport.";
    dtls_srtp = std::make_unique<DtlsSrtpTransport>(rtcp_mux_enabled);
    dtls_srtp->set_external_auth_enabled(settings_.external_srtp_auth);
    dtls_srtp->BindDtlsTransports(rtp_dtls.get(), rtcp_dtls.get());
    dtls_srtp->active_reset_srtp_params = settings_.reset_srtp_params;
    // DTLS state changes of this transport trigger a recompute of the aggregate states.
    dtls_srtp->SignalDtlsStateChanged.connect(this,
                                              &JsepTransportController::UpdateAggregateStates_n);
  } else {
    RTC_LOG(LS_INFO) << "Creating SdesTransport And CryptoTransport.";
    sdes = std::make_unique<SrtpTransport>(rtcp_mux_enabled);
    sdes->AttachRtpPacketTransport(rtp_dtls.get());
    if (rtcp_dtls) sdes->AttachRtcpPacketTransport(rtcp_dtls.get());
    sdes->set_external_auth_enabled(settings_.external_srtp_auth);
    // Same wire result as riding on the DTLS transport: an SDES section's
    // DTLS transport has no certificate and passes every packet to ICE.
    crypto = new rtc::RefCountedObject<rtcmedia::CryptoTransport>(rtp_dtls->ice_transport());
    crypto->SignalWritableState.connect(this,
                                        &JsepTransportController::OnTransportWritabilityChanged_n);
    crypto->SignalReceivingState.connect(this,
                                         &JsepTransportController::OnTransportReceivingState_n);
  }

  // SCTP sits on the crypto transport for an SDES section and on the RTP DTLS transport otherwise.
  // The qzsctp choice falls back to default_sctp_is_qzsctp_ when the section is not SCTP.
  std::unique_ptr<rtcmedia::SctpTransportInternal> sctp;
  if (settings_.sctp_factory != nullptr) {
    const rtcmedia::SctpDataContentDescription* sctp_description = media->AsSctp();
    const bool use_qzsctp =
        sctp_description != nullptr ? sctp_description->use_qzsctp() : default_sctp_is_qzsctp_;
    const bool optimize = sctp_description != nullptr && sctp_description->optimize_sctp();
    rtc::PacketTransportInternal* below =
        crypto ? static_cast<rtc::PacketTransportInternal*>(crypto.get()) : rtp_dtls.get();
    sctp = settings_.sctp_factory->CreateSctpTransport(below, use_qzsctp, optimize);
  }

  // For data channels, the datagram transport is preferred to the media transport; with neither,
  // the pointer stays null.
  DataChannelTransportInterface* data_channel_transport = nullptr;
  if (settings_.datagram_transport_for_data && datagram_transport) {
    data_channel_transport = datagram_transport.get();
  } else if (settings_.media_transport_for_data && media_transport) {
    data_channel_transport = media_transport.get();
  }

  auto transport = std::make_unique<rtcmedia::JsepTransport>(
      content.name, certificate_, std::move(ice), std::move(rtcp_ice), std::move(unencrypted),
      std::move(sdes), std::move(crypto), std::move(dtls_srtp), std::move(datagram_rtp),
      std::move(rtp_dtls), std::move(rtcp_dtls), std::move(sctp), std::move(media_transport),
      std::move(datagram_transport), data_channel_transport);

  // Only the RTP transport that is active gets its RTCP and adapter signals routed here.
  RtpTransportInternal* active = transport->active_rtp_transport_n();
  if (active != nullptr) {
    active->SignalRtcpReceived.connect(this, &JsepTransportController::OnTransportRtcpPacket_n);
    active->SignalAdapterChanged.connect(this,
                                         &JsepTransportController::OnSelectConnectionAdapterChange);
    active->SignalAdapterListChanged.connect(this, &JsepTransportController::OnAdapterInfo);
  }
  transport->SignalMuxActivated.connect(this, &JsepTransportController::UpdateAggregateStates_n);
  transport->SignalMediaTransportStateUpdated.connect(
      this, &JsepTransportController::UpdateAggregateStates_n);
  transport->SignalDataChannelTransportChosen.connect(
      this, &JsepTransportController::OnDataChannelTransportReady_n);

  // Stored under the section name, then bound to the same mid, which tells the observer. The bind
  // result is not checked here, and the aggregate states are refreshed.
  rtcmedia::JsepTransport* raw = transport.get();
  jsep_transports_by_name_[content.name] = std::move(transport);
  BindTransportToMid_n(content.name, raw);
  UpdateAggregateStates_n();
  return RTCError::OK();
}

// The mid loses its binding first. Rejecting the tag unbinds every member and drops the group,
// while rejecting a member only removes it from the group. Rejecting tag "0" of {0,1,2} unbinds 0,
// 1 and 2, then destroys transport "0" once unused.
void JsepTransportController::DropRejectedContent_n(const rtcmedia::ContentInfo& content) {
  UnbindTransportFromMid_n(content.name);
  if (IsBundleTag(content.name)) {
    for (const std::string& mid : bundle_group_->content_names()) UnbindTransportFromMid_n(mid);
    SetBundleGroup_n(nullptr);
  } else if (IsBundled(content.name)) {
    RemoveFromBundleGroup_n(content.name);
  }
  DestroyTransportIfUnused_n(content.name);
}

// False for a null transport. Rebinding to the same transport returns true without telling the
// observer; otherwise the observer's answer becomes the result.
bool JsepTransportController::BindTransportToMid_n(const std::string& mid,
                                                   rtcmedia::JsepTransport* transport) {
  if (transport == nullptr) return false;
  auto it = mid_to_transport_.find(mid);
  if (it != mid_to_transport_.end() && it->second == transport) return true;
  mid_to_transport_[mid] = transport;
  if (settings_.observer == nullptr) return true;
  return settings_.observer->OnTransportChanged(
      mid, transport->active_rtp_transport(), transport->rtp_dtls_transport_api(),
      transport->media_transport(), transport->active_data_channel_transport());
}

// The observer is told with all nulls before the binding is erased.
void JsepTransportController::UnbindTransportFromMid_n(const std::string& mid) {
  if (settings_.observer != nullptr)
    settings_.observer->OnTransportChanged(mid, nullptr, nullptr, nullptr, nullptr);
  mid_to_transport_.erase(mid);
}

// Kept while any mid still points at it; finding out takes a scan over every mid on each call.
void JsepTransportController::DestroyTransportIfUnused_n(const std::string& name) {
  auto it = jsep_transports_by_name_.find(name);
  if (it == jsep_transports_by_name_.end()) return;
  for (const auto& entry : mid_to_transport_) {
    if (entry.second == it->second.get()) return;
  }
  jsep_transports_by_name_.erase(it);
  UpdateAggregateStates_n();
}

// The observer is told once per transport name, not per mid, before both maps are cleared.
void JsepTransportController::DestroyAllTransports_n() {
  for (const auto& entry : jsep_transports_by_name_) {
    if (settings_.observer != nullptr)
      settings_.observer->OnTransportChanged(entry.first, nullptr, nullptr, nullptr, nullptr);
  }
  mid_to_transport_.clear();
  jsep_transports_by_name_.clear();
}

rtcmedia::JsepTransport* JsepTransportController::TransportByName(const std::string& name) const {
  auto it = jsep_transports_by_name_.find(name);
  return it == jsep_transports_by_name_.end() ? nullptr : it->second.get();
}

rtcmedia::JsepTransport* JsepTransportController::JsepTransportForMid(
    const std::string& mid) const {
  auto it = mid_to_transport_.find(mid);
  return it == mid_to_transport_.end() ? nullptr : it->second;
}

// RTP then RTCP DTLS transport of each transport; sections without an RTCP pair add only one.
std::vector<rtcmedia::DtlsTransportInternal*> JsepTransportController::AllDtlsTransports_n()
    const {
  std::vector<rtcmedia::DtlsTransportInternal*> all;
  for (const auto& entry : jsep_transports_by_name_) {
    if (auto* rtp = entry.second->rtp_dtls_transport()) all.push_back(rtp);
    if (auto* rtcp = entry.second->rtcp_dtls_transport()) all.push_back(rtcp);
  }
  return all;
}

// Stored so that transports created later get it, then pushed to each existing ICE transport.
void JsepTransportController::SetIceConfig(const rtcmedia::IceConfig& config) {
  if (!network_thread_->IsCurrent()) {
    network_thread_->Invoke<void>(RTC_FROM_HERE, [&] { SetIceConfig(config); });
    return;
  }
  ice_config_ = config;
  for (rtcmedia::DtlsTransportInternal* dtls : AllDtlsTransports_n())
    dtls->ice_transport()->SetIceConfig(ice_config_);
}

// Looked up by mid; nullopt when no transport is bound.
absl::optional<rtc::SSLRole> JsepTransportController::GetDtlsRole(const std::string& mid) const {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<absl::optional<rtc::SSLRole>>(
        RTC_FROM_HERE, [&] { return GetDtlsRole(mid); });
  }
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  if (transport == nullptr) return absl::nullopt;
  return transport->CurrentDtlsRole();
}

bool JsepTransportController::SetLocalCertificate(
    const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<bool>(RTC_FROM_HERE,
                                         [&] { return SetLocalCertificate(certificate); });
  }
  // Only the first non-null certificate is taken; later calls and null return false. It is set on
  // each JsepTransport and on each DTLS transport.
  if (certificate_ || !certificate) return false;
  certificate_ = certificate;
  for (const auto& entry : jsep_transports_by_name_)
    entry.second->SetLocalCertificate(certificate_);
  for (rtcmedia::DtlsTransportInternal* dtls : AllDtlsTransports_n())
    dtls->SetLocalCertificate(certificate_);
  return true;
}

rtc::scoped_refptr<rtc::RTCCertificate> JsepTransportController::GetLocalCertificate(
    const std::string& transport_name) const {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<rtc::scoped_refptr<rtc::RTCCertificate>>(
        RTC_FROM_HERE, [&] { return GetLocalCertificate(transport_name); });
  }
  // Looked up by transport name, not by mid, so a bundled member's own name finds nothing once its
  // transport is destroyed.
  const rtcmedia::JsepTransport* transport = TransportByName(transport_name);
  return transport != nullptr ? transport->local_certificate() : nullptr;
}

std::unique_ptr<rtc::SSLCertChain> JsepTransportController::GetRemoteSSLCertChain(
    const std::string& transport_name) const {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<std::unique_ptr<rtc::SSLCertChain>>(
        RTC_FROM_HERE, [&] { return GetRemoteSSLCertChain(transport_name); });
  }
  const rtcmedia::JsepTransport* transport = TransportByName(transport_name);
  // Null when there is no such transport or it has no RTP DTLS transport.
  if (transport == nullptr || transport->rtp_dtls_transport() == nullptr) return nullptr;
  return transport->rtp_dtls_transport()->GetRemoteSSLCertChain();
}

void JsepTransportController::MaybeStartGathering() {
  if (!network_thread_->IsCurrent()) {
    network_thread_->Invoke<void>(RTC_FROM_HERE, [&] { MaybeStartGathering(); });
    return;
  }
  for (rtcmedia::DtlsTransportInternal* dtls : AllDtlsTransports_n())
    dtls->ice_transport()->MaybeStartGathering();
}

RTCError JsepTransportController::AddRemoteCandidates(
    const std::string& transport_name, const std::vector<rtcmedia::Candidate>& candidates) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<RTCError>(
        RTC_FROM_HERE, [&] { return AddRemoteCandidates(transport_name, candidates); });
  }
  // All candidates are checked before any is added, so one refused candidate adds none. A mid
  // without a transport returns OK and adds nothing.
  RTCError error = VerifyCandidates(candidates);
  if (!error.ok()) return error;
  rtcmedia::JsepTransport* transport = JsepTransportForMid(transport_name);
  if (transport == nullptr) {
    RTC_LOG(LS_SENSITIVE)
        << "Not adding candidate because the JsepTransport doesn't exist. Ignore it.";
    return RTCError::OK();
  }
  return transport->AcceptRemoteCandidates(candidates);
}

RTCError JsepTransportController::RemoveRemoteCandidates(
    const std::vector<rtcmedia::Candidate>& candidates) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<RTCError>(RTC_FROM_HERE,
                                             [&] { return RemoveRemoteCandidates(candidates); });
  }
  RTCError error = VerifyCandidates(candidates);
  if (!error.ok()) return error;
  // Candidates are grouped by transport name, and those with an empty name are skipped with a log.
  // Component 1 goes to the RTP DTLS transport's ICE and any other component to the RTCP one, if
  // it exists.
  std::map<std::string, std::vector<rtcmedia::Candidate>> by_name;
  for (const rtcmedia::Candidate& candidate : candidates) {
    if (candidate.transport_name().empty()) {
      RTC_LOG(LS_ERROR) << "Not removing candidate because it does not have a transport name "
                           "set: "
                        << candidate.ToString();
      continue;
    }
    by_name[candidate.transport_name()].push_back(candidate);
  }
  for (const auto& group : by_name) {
    rtcmedia::JsepTransport* transport = JsepTransportForMid(group.first);
    if (transport == nullptr) {
      RTC_LOG(LS_WARNING) << "Not removing candidate because the JsepTransport doesn't exist.";
      continue;
    }
    for (const rtcmedia::Candidate& candidate : group.second) {
      rtcmedia::DtlsTransportInternal* dtls = candidate.component() == 1
                                                  ? transport->rtp_dtls_transport()
                                                  : transport->rtcp_dtls_transport();
      if (dtls != nullptr) dtls->ice_transport()->RemoveRemoteCandidate(candidate);
    }
  }
  return RTCError::OK();
}

bool JsepTransportController::GetStats(const std::string& transport_name,
                                       rtcmedia::TransportStats* stats) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<bool>(RTC_FROM_HERE,
                                         [&] { return GetStats(transport_name, stats); });
  }
  rtcmedia::JsepTransport* transport = TransportByName(transport_name);
  // False when the name has no transport, otherwise the transport's own answer.
  return transport != nullptr && transport->CollectStats(stats);
}

void JsepTransportController::SetActiveResetSrtpParams(bool active_reset_srtp_params) {
  if (!network_thread_->IsCurrent()) {
    network_thread_->Invoke<void>(RTC_FROM_HERE,
                                  [&] { SetActiveResetSrtpParams(active_reset_srtp_params); });
    return;
  }
  RTC_LOG(LS_INFO) << "Updating the active_reset_srtp_params for JsepTransportController: "
                   << active_reset_srtp_params;
  // Kept in settings_, so DTLS-SRTP transports created later start with the new value, and passed
  // to each existing transport.
  settings_.reset_srtp_params = active_reset_srtp_params;
  for (const auto& entry : jsep_transports_by_name_)
    entry.second->ApplyResetSrtpParams(active_reset_srtp_params);
}

void JsepTransportController::RollbackTransportForMid(const std::string& mid) {
  if (!network_thread_->IsCurrent()) {
    network_thread_->Invoke<void>(RTC_FROM_HERE, [&] { RollbackTransportForMid(mid); });
    return;
  }
  // The mid loses its binding, and the transport created under the same name is destroyed if no
  // other mid still uses it.
  UnbindTransportFromMid_n(mid);
  DestroyTransportIfUnused_n(mid);
}

// Unlike the methods above, these lookups do not hop to the network thread; each returns null when
// the mid has no transport.
RtpTransportInternal* JsepTransportController::RtpTransportForMid(const std::string& mid) const {
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  return transport != nullptr ? transport->active_rtp_transport() : nullptr;
}

rtcmedia::DtlsTransportInternal* JsepTransportController::DtlsTransportForMid(
    const std::string& mid) const {
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  return transport != nullptr ? transport->rtp_dtls_transport() : nullptr;
}

rtc::scoped_refptr<DtlsTransport> JsepTransportController::DtlsTransportApiForMid(
    const std::string& mid) const {
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  return transport != nullptr ? transport->rtp_dtls_transport_api() : nullptr;
}

rtc::scoped_refptr<SctpTransport> JsepTransportController::SctpTransportForMid(
    const std::string& mid) const {
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  return transport != nullptr ? transport->sctp_transport() : nullptr;
}

DataChannelTransportInterface* JsepTransportController::DataChannelTransportForMid(
    const std::string& mid) const {
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  return transport != nullptr ? transport->active_data_channel_transport() : nullptr;
}

// Looked up by transport name; false when there is none.
bool JsepTransportController::IsIceRestartNeeded(const std::string& transport_name) const {
  const rtcmedia::JsepTransport* transport = TransportByName(transport_name);
  return transport != nullptr && transport->needs_ice_restart();
}

void JsepTransportController::MarkAllForIceRestart() {
  // Marks each transport, without a thread hop.
  for (const auto& entry : jsep_transports_by_name_) entry.second->MarkForIceRestart();
}

std::vector<std::string> JsepTransportController::transport_names() const {
  // One name per owned transport; bundled members that share the tag's transport add nothing.
  std::vector<std::string> names;
  for (const auto& entry : jsep_transports_by_name_) names.push_back(entry.first);
  return names;
}

}  // namespace vrtc
