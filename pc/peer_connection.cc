/*
 * Sets up a peer connection from a configuration and injected dependencies, building a transport
 * controller, stats collectors, an offer/answer factory and initial transceivers, then relays
 * transport-controller events to an application observer. Initialize runs on the signaling thread
 * and checks this. It configures the port allocator on the network thread and registers with the
 * call on the worker thread. The destructor tears these down on those same threads, in an order
 * where each object goes before the things it calls into. The OnTransportController* handlers
 * update cached ICE and connection state, set usage bits and record histogram samples, and most of
 * them stop notifying the observer once the connection is closed. SetConfiguration merges a change
 * and reapplies it through the same allocator path.
 */
#include "pc/peer_connection.h"

#include <utility>

#include "api/jsep_ice_candidate.h"
#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "call/call.h"
#include "p2p/base/adapter_info.h"
#include "p2p/base/basic_async_resolver_factory.h"
#include "p2p/base/port.h"
#include "pc/channel.h"
#include "pc/data_channel.h"
#include "pc/ice_server_parsing.h"
#include "pc/peer_connection_factory.h"
#include "pc/rtc_stats_collector.h"
#include "pc/rtcp_packet_forwarder.h"
#include "pc/rtp_transceiver.h"
#include "pc/sctp_transport_factory.h"
#include "pc/stats_collector.h"
#include "rtc_base/helpers.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/field_trial.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Looks the histogram up by name on every call; when GetEnumerationHistogram yields null the
// sample is dropped without any error.
void AddToEnumerationHistogram(const char* name, int boundary, int sample) {
  if (MetricsHistogram* histogram = GetEnumerationHistogram(name, boundary)) histogram->Add(sample);
}

// Passed to RTCStatsCollector::Create as the cache lifetime: 50000 us is 50 ms.
constexpr int64_t kStatsCacheLifetimeUs = 50000;
// Bound for the candidate-pair histogram. It is also the sample for unknown candidate types and
// for a prflx-prflx pair, so those land on the bound itself.
constexpr int kPairTypeBoundary = 24;
// Cipher suite ids are recorded with this bound, the largest 16-bit value.
constexpr int kCipherBoundary = 65535;
// Initialize posts the first usage-pattern report this long after setup: 60000 ms is 60 s.
constexpr int kUsagePatternReportDelayMs = 60000;

}  // namespace

// Maps the local and remote candidate types of a chosen connection to one histogram sample.
// Host-host pairs are split further by address kind through kHostPairs. Every other known pair
// indexes kPairs by the position of each type in kTypes, and a type outside kTypes yields
// kPairTypeBoundary. Example: a local stun and a remote relay candidate give li=1 and ri=2, so the
// sample is kPairs[1][2] = 6.
int CandidatePairTypeSample(const rtcmedia::Candidate& local, const rtcmedia::Candidate& remote) {
  const std::string& l = local.type();
  const std::string& r = remote.type();
  if (l == rtcmedia::LOCAL_PORT_TYPE && r == rtcmedia::LOCAL_PORT_TYPE) {
    // Each side is a host name (0), a private IP (1) or a public IP (2).
    auto kind = [](const rtcmedia::Candidate& candidate) {
      // An address with no resolved IP counts as kind 0 before the private check is made, because
      // that check needs an IP.
      if (candidate.address().IsUnresolvedIP()) return 0;
      return rtc::IPIsPrivate(candidate.address().ipaddr()) ? 1 : 2;
    };
    // Example: a private local and a public remote give kHostPairs[1][2] = 16; two unresolved
    // host-name candidates give kHostPairs[0][0] = 19.
    static constexpr int kHostPairs[3][3] = {{19, 20, 21}, {22, 15, 16}, {23, 17, 18}};
    return kHostPairs[kind(local)][kind(remote)];
  }
  static const char* const kTypes[] = {rtcmedia::LOCAL_PORT_TYPE, rtcmedia::STUN_PORT_TYPE,
                                       rtcmedia::RELAY_PORT_TYPE, rtcmedia::PRFLX_PORT_TYPE};
  // Both indices start at -1, so a type that matches none of the four entries stays negative and
  // is caught below.
  int li = -1, ri = -1;
  for (int i = 0; i < 4; ++i) {
    if (l == kTypes[i]) li = i;
    if (r == kTypes[i]) ri = i;
  }
  if (li < 0 || ri < 0) return kPairTypeBoundary;
  // Row by local type, column by remote type; host-host is handled above.
  static constexpr int kPairs[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, kPairTypeBoundary}};
  return kPairs[li][ri];
}

// Keeps raw copies of the event log and call pointers beside the owning ones. Initialize hands
// event_log_ptr_ to the transport controller settings and uses call_ptr_ to register the
// media-network observer. The datagram transport trials are read from field trials once, here, and
// passed to ChooseTransports in Initialize.
PeerConnection::PeerConnection(PeerConnectionFactory* factory, std::unique_ptr<RtcEventLog> event_log,
                               std::unique_ptr<Call> call)
    : factory_(factory),
      event_log_(std::move(event_log)),
      event_log_ptr_(event_log_.get()),
      call_(std::move(call)),
      call_ptr_(call_.get()),
      datagram_trials_(ParseDatagramTransportTrials(FindFieldTrial("VRTC-DatagramTransport"),
                                                    FindFieldTrial("VRTC-DatagramTransportDataChannels"))) {
  // The RTCP CNAME is 16 random characters; if the generator fails, the name is cleared rather
  // than left partly filled.
  if (!rtc::CreateRandomString(16, &rtcp_cname_)) {
    RTC_LOG(LS_ERROR) << "Failed to generate CNAME.";
    rtcp_cname_.clear();
  }
  RTC_LOG(LS_INFO) << "VRTC_USE_GM OFF";
}

PeerConnection::~PeerConnection() {
  // The thread check is skipped when factory_ is null, because every thread accessor goes through
  // factory_.
  RTC_DCHECK(!factory_ || signaling_thread()->IsCurrent());
  // No notice may be posted to, nor queued message run against, a
  // half-destroyed connection.
  StopMediaNetworkNotices();
  message_handler_.reset();
  // Each transceiver is stopped before DestroyAllChannels runs below.
  for (const auto& transceiver : transceivers_) transceiver->Stop();
  stats_.reset();
  if (stats_collector_) {
    // Any pending request is completed before the collector reference is dropped.
    stats_collector_->CompletePendingRequest();
    stats_collector_ = nullptr;
  }
  DestroyAllChannels();
  RTC_LOG(LS_INFO) << "Session: " << session_id_ << " is destroyed.";
  // The offer/answer factory goes before the transport controller, because its
  // SignalCertificateSet reaches the controller through OnCertificateReady.
  offer_answer_factory_.reset();
  // The controller's transports may still hand RTCP to the forwarder until
  // the controller is gone; the SCTP factory outlives the transports it made.
  transport_controller_.reset();
  rtcp_forwarder_.reset();
  sctp_factory_.reset();
  // Skipped when Initialize failed before taking the allocator, so no cross-thread call is made
  // when there is nothing to free.
  if (port_allocator_ || packet_socket_factory_) {
    network_thread()->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("~PeerConnection"), [this] {
      port_allocator_.reset();
      packet_socket_factory_.reset();
    });
  }
  if (call_ || event_log_) {
    // The call writes to the event log, so it goes first.
    worker_thread()->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("~PeerConnection"), [this] {
      // The observer registration made in Initialize is undone before the call is destroyed.
      if (call_) call_->SetMediaNetworkObserver(nullptr);
      call_.reset();
      event_log_.reset();
    });
  }
}

// Validates the configuration and dependencies, then builds the pieces in this order: allocator
// setup on the network thread, transport controller, stats collectors, offer/answer factory,
// initial transceivers, message handler and call observer. Returns false at the first failure and
// leaves whatever was already taken for the destructor to release.
bool PeerConnection::Initialize(const RTCConfiguration& configuration, PeerConnectionDependencies dependencies) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::Initialize");
  RTCError config_error = ValidateConfiguration(configuration);
  if (!config_error.ok()) {
    RTC_LOG(LS_ERROR) << "Invalid configuration: " << config_error.message();
    return false;
  }
  if (!dependencies.allocator) {
    RTC_LOG(LS_ERROR) << "PeerConnection initialized without a PortAllocator? This shouldn't happen if using "
                         "PeerConnectionFactory.";
    return false;
  }
  // Taken before the remaining check so that a refused connection still
  // releases the allocator (and the socket factory it may use) on the
  // network thread, the only thread that touches them.
  port_allocator_ = std::move(dependencies.allocator);
  packet_socket_factory_ = std::move(dependencies.socket_factory);
  if (!dependencies.observer) {
    RTC_LOG(LS_ERROR) << "PeerConnection initialized without a PeerConnectionObserver";
    return false;
  }
  observer_ = dependencies.observer;
  async_resolver_factory_ = std::move(dependencies.async_resolver_factory);
  tls_cert_verifier_ = std::move(dependencies.tls_cert_verifier);

  rtcmedia::ServerAddresses stun_servers;
  std::vector<rtcmedia::RelayServerConfig> turn_servers;
  if (ParseIceServerList(configuration.ice_servers, &stun_servers, &turn_servers) != RTCErrorType::NONE) {
    RTC_LOG(LS_ERROR) << "Invalid ICE servers in the configuration";
    return false;
  }
  // Every TURN server gets the configuration's logging id before the allocator sees the list.
  for (auto& turn_server : turn_servers) turn_server.turn_logging_id = configuration.turn_logging_id;

  rtcmedia::PortAllocator* allocator = port_allocator_.get();
  rtc::SSLCertificateVerifier* verifier = tls_cert_verifier_.get();
  // Invoke blocks the signaling thread until the network thread has configured the allocator,
  // which is why the lambda may capture locals by reference. The returned flag says whether IPv6
  // is enabled and is recorded below as sample 1 or 0.
  const bool ipv6_enabled = network_thread()->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("Initialize"), [&] {
    return InitializePortAllocator(allocator, stun_servers, &turn_servers, configuration, verifier);
  });
  // A usage bit is set for each non-empty server list; ReportUsagePattern later records all the
  // accumulated bits at once.
  if (!stun_servers.empty()) NoteUsageEvent(0x2);
  if (!turn_servers.empty()) NoteUsageEvent(0x1);
  // IPMetrics shares its bound of 4 with ReportBestConnection: samples 0 and 1 come from here, and
  // samples 2 and 3 come from the chosen connection's address family.
  AddToEnumerationHistogram("VRTC.PeerConnection.IPMetrics", 4, ipv6_enabled ? 1 : 0);

  // Masking with INT64_MAX clears the top bit, so the id prints as a non-negative decimal; a
  // random value of all ones becomes 9223372036854775807.
  session_id_ = std::to_string(rtc::CreateRandomId64() & INT64_MAX);

  const PeerConnectionFactoryInterface::Options& options = factory_->options();
  JsepTransportController::Settings settings;
  settings.reassess_ice_role_on_restart = configuration.reselect_role_on_ice_restart;
  settings.max_ssl_version = static_cast<rtc::SSLProtocolVersion>(options.ssl_max_version);
  settings.crypto_options =
      ChooseCryptoOptions(configuration, options, "[GM_DEBUG] JsepTransportDesc ctor: enable_gm_security=");
  settings.bundle_policy = configuration.bundle_policy;
  settings.rtcp_mux_policy = configuration.rtcp_mux_policy;
  settings.encryption_disabled = options.disable_encryption;
  settings.external_srtp_auth = false;
  settings.observer = this;
  settings.reset_srtp_params = configuration.active_reset_srtp_params;
  settings.event_log = event_log_ptr_;
  // adapter_callback_mode also decides later whether adapter events go to the call (mode 2) or to
  // the observer.
  settings.ice_transport_kind = configuration.adapter_callback_mode;

  MediaTransportFactory* media_transport_factory = factory_->media_transport_factory();
  const bool has_certificate = !configuration.certificates.empty();
  // ChooseTransports is told whether a media transport factory exists and whether a DTLS identity
  // can be had, either from a generator or from a supplied certificate.
  absl::optional<TransportChoices> choices =
      ChooseTransports(configuration, options, datagram_trials_, media_transport_factory != nullptr,
                       dependencies.cert_generator != nullptr || has_certificate);
  if (!choices) return false;  // ChooseTransports logged why
  // The whole choice is kept, and its fields also set dtls_enabled_ and data_channel_kind_ below.
  transport_choices_ = *choices;
  settings.media_transport_for_media = configuration.use_media_transport;
  settings.media_transport_for_data = configuration.use_media_transport_for_data_channels;
  settings.datagram_transport_for_media = choices->use_datagram_transport;
  settings.datagram_transport_for_data = choices->use_datagram_transport_for_data_channels;
  settings.datagram_transport_for_data_receive_only = choices->use_datagram_transport_for_data_channels_receive_only;
  settings.media_transport_factory = media_transport_factory;

  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  // Only the first supplied certificate is used.
  if (has_certificate) certificate = configuration.certificates[0];
  dtls_enabled_ = choices->dtls_enabled;
  data_channel_kind_ = choices->data_channel_kind;
  // The SCTP factory is always created but is handed to the controller only when the choice uses
  // it; the destructor resets it after the controller.
  sctp_factory_ = rtcmedia::CreateSctpTransportFactory(network_thread());
  if (choices->uses_sctp_factory) settings.sctp_factory = sctp_factory_.get();
  // Without DTLS, SDES crypto parameters need a store; with DTLS no store is created.
  if (!dtls_enabled_) sdes_crypto_params_ = std::make_unique<SdesCryptoStore>();
  // A BasicAsyncResolverFactory is created when none was injected, so the controller always
  // receives a non-null resolver factory.
  if (!async_resolver_factory_) async_resolver_factory_ = std::make_unique<BasicAsyncResolverFactory>();

  // Deliveries run on the worker thread, where Close() destroys the call:
  // packets queued before it then find no call (the raw pointer kept for the
  // channels would be left dangling; a loaded machine delivered into a freed
  // call this way).
  rtcp_forwarder_ = std::make_unique<RtcpPacketForwarder>(
      worker_thread(), [this](rtc::CopyOnWriteBuffer packet, int64_t arrival_time_us) {
        if (call_) call_->DeliverRtcpPacket(std::move(packet), arrival_time_us);
      });
  // The controller's handler captures only the raw forwarder, not this. The destructor resets the
  // controller before the forwarder, so the forwarder outlives every call into it.
  RtcpPacketForwarder* forwarder = rtcp_forwarder_.get();
  settings.rtcp_packet_handler = [forwarder](const rtc::CopyOnWriteBuffer& packet, int64_t arrival_time_us) {
    forwarder->OnRtcpPacket(packet, arrival_time_us);
  };

  transport_controller_ = std::make_unique<JsepTransportController>(
      signaling_thread(), network_thread(), port_allocator_.get(), async_resolver_factory_.get(), settings);
  transport_controller_->SignalAggregateIceState.connect(this, &PeerConnection::OnTransportControllerConnectionState);
  transport_controller_->SignalAggregateStandardIceState.connect(
      this, &PeerConnection::OnTransportControllerStandardizedState);
  transport_controller_->SignalAggregateConnectionState.connect(
      this, &PeerConnection::OnTransportControllerPeerConnectionState);
  transport_controller_->SignalAggregateGatheringState.connect(this,
                                                               &PeerConnection::OnTransportControllerGatheringState);
  transport_controller_->SignalGatheredCandidates.connect(this,
                                                          &PeerConnection::OnTransportControllerCandidatesGathered);
  transport_controller_->SignalGatheringError.connect(this, &PeerConnection::OnTransportControllerCandidateError);
  transport_controller_->SignalConnectionAdapterChanged.connect(this,
                                                                &PeerConnection::OnTransportControllerAdapterChanged);
  transport_controller_->SignalNetworkAdapterInfo.connect(this, &PeerConnection::OnTransportControllerAdapterInfo);
  transport_controller_->SignalRemovedCandidates.connect(this,
                                                         &PeerConnection::OnTransportControllerCandidatesRemoved);
  transport_controller_->SignalDtlsHandshakeFailure.connect(
      this, &PeerConnection::OnTransportControllerDtlsHandshakeError);
  transport_controller_->SignalSelectedPairChanged.connect(
      this, &PeerConnection::OnTransportControllerCandidatePairChanged);

  // Both collectors read from this object; the legacy StatsCollector also serves the
  // legacy_reports step below.
  stats_ = std::make_unique<StatsCollector>(this);
  stats_collector_ = RTCStatsCollector::Create(this, kStatsCacheLifetimeUs);

  // Stored only after every step that can fail has passed, so a failed Initialize never leaves a
  // configuration here.
  configuration_ = configuration;
  use_media_transport_ = configuration.use_media_transport;
  transport_controller_->SetIceConfig(IceConfigFromConfiguration(configuration));

  // These optional fields override the option defaults only when set; the jitter buffer fields
  // below are copied unconditionally.
  if (configuration.screencast_min_bitrate) {
    video_options_.screencast_min_bitrate_kbps = *configuration.screencast_min_bitrate;
  }
  if (configuration.combined_audio_video_bwe) {
    audio_options_.combined_audio_video_bwe = *configuration.combined_audio_video_bwe;
  }
  audio_options_.audio_jitter_buffer_max_packets = configuration.audio_jitter_buffer_max_packets;
  audio_options_.audio_jitter_buffer_fast_accelerate = configuration.audio_jitter_buffer_fast_accelerate;
  audio_options_.audio_jitter_buffer_min_delay_ms = configuration.audio_jitter_buffer_min_delay_ms;
  audio_options_.audio_jitter_buffer_enable_rtx_handling = configuration.audio_jitter_buffer_enable_rtx_handling;

  std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator = std::move(dependencies.cert_generator);
  // Picks the certificate source. Without DTLS, neither the generator nor the certificate is used.
  // With DTLS, a supplied certificate wins and the generator is discarded. Otherwise the generator
  // is passed on to create one.
  if (!dtls_enabled_) {
    cert_generator.reset();
    certificate = nullptr;
  } else if (certificate) {
    cert_generator.reset();
  }
  rtcmedia::ChannelManager* channel_manager = factory_->channel_manager();
  rtcmedia::MediaCapabilities capabilities;
  channel_manager->GetSupportedAudioSendCodecList(&capabilities.audio_send_codecs);
  channel_manager->GetSupportedAudioRecvCodecList(&capabilities.audio_recv_codecs);
  channel_manager->GetSupportedVideoCodecList(&capabilities.video_codecs);
  channel_manager->GetSupportedDataCodecList(&capabilities.rtp_data_codecs);
  // The engines' header extensions, with their preferred ids, go into every
  // offer and answer alongside the codecs.
  auto to_extensions = [](const std::vector<RtpHeaderExtensionCapability>& supported) {
    std::vector<RtpExtension> extensions;
    for (const RtpHeaderExtensionCapability& capability : supported) {
      if (capability.preferred_id) {
        extensions.emplace_back(capability.uri, *capability.preferred_id, capability.preferred_encrypt);
      }
    }
    return extensions;
  };
  std::vector<RtpHeaderExtensionCapability> supported_extensions;
  channel_manager->GetSupportedAudioHeaderExtensions(&supported_extensions);
  capabilities.audio_rtp_extensions = to_extensions(supported_extensions);
  // Cleared so that no audio entry can remain when the same vector is reused for the video query.
  supported_extensions.clear();
  channel_manager->GetSupportedVideoHeaderExtensions(&supported_extensions);
  capabilities.video_rtp_extensions = to_extensions(supported_extensions);
  offer_answer_factory_ = std::make_unique<VrtcSessionDescriptionFactory>(
      signaling_thread(), capabilities, this, session_id_, std::move(cert_generator), certificate, &ssrc_generator_);
  // Once the factory has a certificate, OnCertificateReady passes it on to the transport
  // controller.
  offer_answer_factory_->SignalCertificateSet.connect(this, &PeerConnection::OnCertificateReady);
  if (options.disable_encryption) offer_answer_factory_->offer_answer_factory()->set_secure(rtcmedia::SEC_DISABLED);
  // Computed from configuration_, which now equals configuration, so these options match the ones
  // the transport settings received.
  const CryptoOptions crypto_options = GetCryptoOptions();
  offer_answer_factory_->offer_answer_factory()->set_enable_encrypted_rtp_header_extensions(
      crypto_options.srtp.enable_encrypted_rtp_header_extensions);
  offer_answer_factory_->offer_answer_factory()->set_unified_plan(configuration.sdp_semantics ==
                                                                  SdpSemantics::kUnifiedPlan);

  // Any semantics other than kUnifiedPlan start with one audio and one video transceiver; Unified
  // Plan starts with none.
  if (configuration.sdp_semantics != SdpSemantics::kUnifiedPlan) {
    for (rtcmedia::MediaType kind : {rtcmedia::MEDIA_TYPE_AUDIO, rtcmedia::MEDIA_TYPE_VIDEO}) {
      transceivers_.push_back(
          TransceiverProxy::Create(signaling_thread(), new rtc::RefCountedObject<RtpTransceiver>(kind)));
    }
  }
  // The handler runs these steps on the signaling thread when posted messages arrive. Each step
  // captures this, which is why the destructor resets the handler early.
  PeerConnectionMessageHandler::Steps steps;
  steps.report_usage_pattern = [this] { ReportUsagePattern(); };
  steps.legacy_reports = [this](MediaStreamTrackInterface* track) {
    StatsReports reports;
    stats_->CollectReports(track, &reports);
    return reports;
  };
  steps.rtp_watchdog_check = [this] { OnRtpWatchdogCheck(); };
  steps.rtp_receive_timeout = [this] { OnRtpReceiveTimeout(); };
  steps.free_data_channels = [this] { FreeDataChannels(); };
  steps.media_network_change = [this](bool available) {
    // A notice queued before Close finds no observer.
    if (observer_) Observer()->OnMediaNetWorkChange(available);
  };
  message_handler_ = std::make_unique<PeerConnectionMessageHandler>(signaling_thread(), std::move(steps));
  // The notice flag is set under media_network_mutex_ before the call is given this object as its
  // observer, because the call may report from the worker thread as soon as it is registered.
  if (call_ptr_) {
    {
      std::lock_guard<std::mutex> lock(media_network_mutex_);
      media_network_notices_ = true;
    }
    worker_thread()->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("Initialize"),
                                  [this] { call_ptr_->SetMediaNetworkObserver(this); });
  }
  signaling_thread()->PostDelayed(RTC_FROM_HERE, kUsagePatternReportDelayMs, message_handler_.get(),
                                  MSG_REPORT_USAGE_PATTERN);
  video_bitrate_allocator_factory_ = std::move(dependencies.video_bitrate_allocator_factory);
  // The builtin allocator factory is used when none was injected.
  if (!video_bitrate_allocator_factory_)
    video_bitrate_allocator_factory_ = CreateBuiltinVideoBitrateAllocatorFactory();
  return true;
}

// Groups media types by transport name, so each transport's stats are fetched once even when
// bundled media share it. For example, audio and video on one bundled transport give a single
// entry, {Audio, Video}, and a single GetStats call. Cipher histograms are recorded only with
// DTLS, and only from the first channel's stats.
void PeerConnection::ReportTransportStats() {
  std::map<std::string, std::set<rtcmedia::MediaType>> media_types_by_transport;
  for (const auto& transceiver : transceivers_) {
    if (rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel()) {
      media_types_by_transport[channel->GetTransportName()].insert(transceiver->media_type());
    }
  }
  if (absl::optional<std::string> name = data_transport_name()) {
    media_types_by_transport[*name].insert(rtcmedia::MEDIA_TYPE_DATA);
  }
  for (const auto& entry : media_types_by_transport) {
    rtcmedia::TransportStats stats;
    // A transport whose stats cannot be read is skipped; the other transports are still reported.
    if (!transport_controller_->GetStats(entry.first, &stats)) continue;
    ReportBestConnection(stats);
    if (!dtls_enabled_ || stats.channel_stats.empty()) continue;
    const rtcmedia::TransportChannelStats& channel = stats.channel_stats[0];
    for (rtcmedia::MediaType media_type : entry.second) {
      const char* suffix = media_type == rtcmedia::MEDIA_TYPE_AUDIO   ? "Audio"
                           : media_type == rtcmedia::MEDIA_TYPE_VIDEO ? "Video"
                                                                      : "Data";
      // Suites equal to zero are not recorded.
      if (channel.srtp_crypto_suite != 0) {
        AddToEnumerationHistogram((std::string("VRTC.PeerConnection.SrtpCryptoSuite.") + suffix).c_str(),
                                  kCipherBoundary, channel.srtp_crypto_suite);
      }
      if (channel.ssl_cipher_suite != 0) {
        AddToEnumerationHistogram((std::string("VRTC.PeerConnection.SslCipherSuite.") + suffix).c_str(),
                                  kCipherBoundary, channel.ssl_cipher_suite);
      }
    }
  }
}

// Reports only the first connection marked best, across all channels, and returns right after it.
// The TCP histogram covers TCP candidates and also relay candidates whose relay leg uses TCP. That
// test comes first, so a UDP relay candidate with a TCP relay protocol counts as TCP.
void PeerConnection::ReportBestConnection(const rtcmedia::TransportStats& stats) {
  for (const rtcmedia::TransportChannelStats& channel : stats.channel_stats) {
    for (const rtcmedia::ConnectionInfo& info : channel.ice_transport_stats.connection_infos) {
      if (!info.best_connection) continue;
      const rtcmedia::Candidate& local = info.local_candidate;
      const char* histogram = nullptr;
      if (local.protocol() == rtcmedia::TCP_PROTOCOL_NAME ||
          (local.type() == rtcmedia::RELAY_PORT_TYPE && local.relay_protocol() == rtcmedia::TCP_PROTOCOL_NAME)) {
        histogram = "VRTC.PeerConnection.CandidatePairType_TCP";
      } else if (local.protocol() == rtcmedia::UDP_PROTOCOL_NAME) {
        histogram = "VRTC.PeerConnection.CandidatePairType_UDP";
      }
      // Neither UDP nor TCP: no pair-type sample is defined.
      if (histogram) {
        AddToEnumerationHistogram(histogram, kPairTypeBoundary, CandidatePairTypeSample(local, info.remote_candidate));
      }
      // Host-name addresses are skipped; otherwise an IPv6 address gives sample 3 and any other
      // family gives sample 2.
      if (!local.address().IsUnresolvedIP()) {
        AddToEnumerationHistogram("VRTC.PeerConnection.IPMetrics", 4,
                                  local.address().family() == AF_INET6 ? 3 : 2);
      }
      return;
    }
  }
}

// Each call counts itself in usage_pattern_reports_ and records the full bit set; only one masked
// pattern reaches the observer.
void PeerConnection::ReportUsagePattern() {
  ++usage_pattern_reports_;
  AddToEnumerationHistogram("VRTC.PeerConnection.UsagePattern", 0x80000, usage_event_bits_);
  // Data channel and local candidates, but no audio/video, no connection and
  // no remote candidate: worth the application's attention.
  if ((usage_event_bits_ & 0x202E0) != 0xA0) return;
  // observer_ may be null here after shutdown, so it is tested directly; Observer() would abort
  // instead.
  if (observer_) {
    observer_->OnInterestingUsage(usage_event_bits_);
  } else {
    RTC_LOG(LS_INFO) << "Interesting usage signature " << usage_event_bits_ << " observed after observer shutdown";
  }
}

void PeerConnection::OnCertificateReady(const rtc::scoped_refptr<rtc::RTCCertificate>& certificate) {
  transport_controller_->SetLocalCertificate(certificate);
}

// Aborts through RTC_CHECK when observer_ is null, so code that can run after the observer is
// cleared tests observer_ directly instead.
PeerConnectionObserver* PeerConnection::Observer() const {
  RTC_CHECK(observer_) << "observer_";
  return observer_;
}

// Recomputed on every call from the stored configuration and the current factory options, so it
// reflects the last successful SetConfiguration.
CryptoOptions PeerConnection::GetCryptoOptions() {
  return ChooseCryptoOptions(configuration_, factory_->options(),
                             "[GM_DEBUG] PeerConnection::GetCryptoOptions() enable_gm_security=");
}

// Returns a copy of the stored configuration.
PeerConnectionInterface::RTCConfiguration PeerConnection::GetConfiguration() { return configuration_; }

// Merges the change into the current configuration, reparses the ICE servers and reconfigures the
// allocator on the network thread. configuration_ is replaced only after all of these succeed, so
// any error leaves the old configuration in force.
RTCError PeerConnection::SetConfiguration(const RTCConfiguration& configuration) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  TRACE_EVENT0("vrtc", "PeerConnection::SetConfiguration");
  if (IsClosed()) {
    RTC_LOG(LS_ERROR) << "SetConfiguration: PeerConnection is closed.";
    return RTCError(RTCErrorType::INVALID_STATE, "SetConfiguration: PeerConnection is closed.");
  }
  RTCErrorOr<RTCConfiguration> merged = MergeConfigurationChange(configuration_, configuration,
                                                                 local_description() != nullptr,
                                                                 remote_description() != nullptr);
  if (!merged.ok()) return merged.MoveError();
  RTCConfiguration modified = merged.MoveValue();

  rtcmedia::ServerAddresses stun_servers;
  std::vector<rtcmedia::RelayServerConfig> turn_servers;
  const RTCErrorType parse_error = ParseIceServerList(modified.ice_servers, &stun_servers, &turn_servers);
  // A parse error is returned with its type but with an empty message.
  if (parse_error != RTCErrorType::NONE) return RTCError(parse_error, "");
  for (auto& turn_server : turn_servers) turn_server.turn_logging_id = modified.turn_logging_id;
  if (!stun_servers.empty()) NoteUsageEvent(0x2);
  if (!turn_servers.empty()) NoteUsageEvent(0x1);

  rtcmedia::PortAllocator* allocator = port_allocator_.get();
  rtc::SSLCertificateVerifier* verifier = tls_cert_verifier_.get();
  const bool has_local_description = local_description() != nullptr;
  // Invoke is synchronous, so the captured locals stay valid while the network thread uses them.
  const bool applied = network_thread()->Invoke<bool>(RTC_FROM_HERE_WITH_FUNCTION("SetConfiguration"), [&] {
    return ReconfigurePortAllocator(allocator, stun_servers, &turn_servers, modified, has_local_description,
                                    verifier);
  });
  if (!applied) {
    RTC_LOG(LS_ERROR) << "Failed to apply configuration to PortAllocator.";
    return RTCError(RTCErrorType::INTERNAL_ERROR, "Failed to apply configuration to PortAllocator.");
  }
  // The restart check compares the old and new configurations before configuration_ is
  // overwritten; if the order were reversed, the new value would be compared with itself.
  if (ConfigurationNeedsIceRestart(configuration_, modified)) transport_controller_->MarkAllForIceRestart();
  transport_controller_->SetIceConfig(IceConfigFromConfiguration(modified));
  // SRTP reset is pushed to the controller only when that field changed.
  if (modified.active_reset_srtp_params != configuration_.active_reset_srtp_params) {
    transport_controller_->SetActiveResetSrtpParams(modified.active_reset_srtp_params);
  }
  configuration_ = modified;
  use_media_transport_ = modified.use_media_transport;
  return RTCError::OK();
}

// The two guards keep the observer from hearing a repeated state or any change after close.
void PeerConnection::SetIceConnectionState(IceConnectionState new_state) {
  if (ice_connection_state_ == new_state) return;
  // Once closed, the state stays closed.
  if (IsClosed()) return;
  RTC_LOG(LS_INFO) << "Changing IceConnectionState " << ice_connection_state_ << " => " << new_state;
  ice_connection_state_ = new_state;
  Observer()->OnIceConnectionChange(ice_connection_state_);
}

// An error equal to the current one keeps the first description; a different error replaces both
// the error and its description.
void PeerConnection::SetSessionError(Error error, const std::string& error_desc) {
  RTC_DCHECK(signaling_thread()->IsCurrent());
  if (error != session_error_) {
    session_error_ = error;
    session_error_desc_ = error_desc;
  }
}

// Unlike SetIceConnectionState, this has no equality check, so the observer hears repeated
// gathering states.
void PeerConnection::OnIceGatheringChange(IceGatheringState new_state) {
  if (IsClosed()) return;
  ice_gathering_state_ = new_state;
  Observer()->OnIceGatheringChange(ice_gathering_state_);
}

// Maps the controller's aggregate state onto the public one. Checking after connectivity becomes
// Disconnected; failed, connected and completed pass through; any other value is ignored.
void PeerConnection::OnTransportControllerConnectionState(rtcmedia::IceConnectionState state) {
  switch (state) {
    case rtcmedia::kIceConnectionConnecting:
      // Back to checking only from a state that had connectivity.
      if (ice_connection_state_ == kIceConnectionConnected || ice_connection_state_ == kIceConnectionCompleted) {
        SetIceConnectionState(kIceConnectionDisconnected);
      }
      break;
    case rtcmedia::kIceConnectionFailed:
      SetIceConnectionState(kIceConnectionFailed);
      break;
    case rtcmedia::kIceConnectionConnected:
      RTC_LOG(LS_INFO) << "Changing to ICE connected state because all transports are writable.";
      SetIceConnectionState(kIceConnectionConnected);
      NoteUsageEvent(0x200);
      break;
    case rtcmedia::kIceConnectionCompleted:
      RTC_LOG(LS_INFO) << "Changing to ICE completed state because all transports are complete.";
      // Observers see Connected before Completed when the state jumps straight there, so from
      // Checking the observer receives Connected and then Completed.
      if (ice_connection_state_ != kIceConnectionConnected) SetIceConnectionState(kIceConnectionConnected);
      SetIceConnectionState(kIceConnectionCompleted);
      NoteUsageEvent(0x200);
      // Transport stats and their histograms are recorded whenever Completed is reached.
      ReportTransportStats();
      break;
  }
}

void PeerConnection::OnTransportControllerStandardizedState(IceConnectionState state) {
  // Equal states and a closed connection are ignored; otherwise the state is cached and forwarded.
  if (state == standardized_ice_connection_state_ || IsClosed()) return;
  RTC_LOG(LS_VERBOSE) << "Changing standardized IceConnectionState " << standardized_ice_connection_state_ << " => "
                      << state;
  standardized_ice_connection_state_ = state;
  Observer()->OnStandardizedIceConnectionChange(state);
}

void PeerConnection::OnTransportControllerPeerConnectionState(PeerConnectionState state) {
  if (state == connection_state_ || IsClosed()) return;
  connection_state_ = state;
  Observer()->OnConnectionChange(state);
}

// Any other gathering state is dropped without notice.
void PeerConnection::OnTransportControllerGatheringState(rtcmedia::IceGatheringState state) {
  if (state == rtcmedia::kIceGatheringGathering) {
    OnIceGatheringChange(kIceGatheringGathering);
  } else if (state == rtcmedia::kIceGatheringComplete) {
    OnIceGatheringChange(kIceGatheringComplete);
  }
}

// Finds the m-line index by matching the transport name against the content names of the local
// description. Without a local description, or without a matching content, the whole batch is
// dropped with an error. Example: contents [audio, video] and transport_name video give index 1.
void PeerConnection::OnTransportControllerCandidatesGathered(const std::string& transport_name,
                                                             const std::vector<rtcmedia::Candidate>& candidates) {
  SessionDescriptionInterface* local = mutable_local_description();
  int mline_index = -1;
  if (local) {
    const rtcmedia::ContentInfos& contents = local->description()->contents();
    for (size_t i = 0; i < contents.size(); ++i) {
      if (contents[i].name == transport_name) {
        mline_index = static_cast<int>(i);
        break;
      }
    }
  }
  if (mline_index < 0) {
    RTC_LOG(LS_ERROR) << "OnTransportControllerCandidatesGathered: content name " << transport_name << " not found";
    return;
  }
  for (const rtcmedia::Candidate& candidate : candidates) {
    JsepIceCandidate ice_candidate(transport_name, mline_index, candidate);
    // Candidates are stored in the local description even after close; only the usage bits and
    // observer notices stop.
    local->InsertCandidate(&ice_candidate);
    if (IsClosed()) continue;
    NoteUsageEvent(0x80);
    const rtc::SocketAddress& address = candidate.address();
    // A candidate can set several bits here: one for a private address, one for an unresolved
    // address and one for IPv6.
    if (rtc::IPIsPrivate(address.ipaddr())) NoteUsageEvent(0x800);
    if (address.IsUnresolvedIP()) NoteUsageEvent(0x2000);
    if (address.family() == AF_INET6) NoteUsageEvent(0x8000);
    Observer()->OnIceCandidate(&ice_candidate);
  }
}

void PeerConnection::OnTransportControllerCandidateError(const rtcmedia::IceCandidateErrorEvent& event) {
  if (IsClosed()) return;
  Observer()->OnCandidateGatheringError(event.address, event.url, event.error_code, event.error_text);
}

// One candidate with an empty transport name rejects the whole batch before anything is dropped,
// so either all candidates are removed or none are.
void PeerConnection::OnTransportControllerCandidatesRemoved(const std::vector<rtcmedia::Candidate>& candidates) {
  for (const rtcmedia::Candidate& candidate : candidates) {
    if (candidate.transport_name().empty()) {
      RTC_LOG(LS_ERROR) << "OnTransportControllerCandidatesRemoved: empty content name in candidate "
                        << candidate.ToString();
      return;
    }
  }
  // The local description is updated even after close; only the observer notice is skipped.
  if (SessionDescriptionInterface* local = mutable_local_description()) local->DropCandidates(candidates);
  if (IsClosed()) return;
  Observer()->OnIceCandidatesRemoved(candidates);
}

void PeerConnection::OnTransportControllerDtlsHandshakeError(int error) {
  // Recorded even after close, unlike the observer notices, with a bound of 2.
  AddToEnumerationHistogram("VRTC.PeerConnection.DtlsHandshakeError", 2, error);
}

void PeerConnection::OnTransportControllerCandidatePairChanged(const rtcmedia::CandidatePairChangeEvent& event) {
  if (IsClosed()) return;
  if (event.selected_candidate_pair.local.type() == rtcmedia::LOCAL_PORT_TYPE &&
      event.selected_candidate_pair.remote.type() == rtcmedia::LOCAL_PORT_TYPE) {
    // The usage bit is set only when both ends of the selected pair are host candidates.
    NoteUsageEvent(0x40000);
  }
  Observer()->OnSelectedCandidatePairChanged(event);
}

void PeerConnection::OnTransportControllerAdapterChanged(const rtc::AdapterInfo& adapter) {
  if (IsClosed()) return;
  // Mode 2 sends adapter changes to the call on the worker thread instead of to the observer.
  if (configuration_.adapter_callback_mode == 2) {
    PassAdapterTypeToCall(adapter.network_type);
    return;
  }
  Observer()->OnSelectAdapterChange(adapter);
}

void PeerConnection::OnTransportControllerAdapterInfo(const std::vector<rtc::NetWorkInfo>& adapters) {
  if (IsClosed()) return;
  if (configuration_.adapter_callback_mode == 2) {
    // Only the first adapter flagged as selected is passed on; if none is flagged, nothing is.
    for (const rtc::NetWorkInfo& adapter : adapters) {
      if (adapter.selected) {
        PassAdapterTypeToCall(adapter.adapter_type);
        break;
      }
    }
    return;
  }
  Observer()->OnAdapterInfo(adapters);
}

// Blocks the signaling thread until the worker thread has applied the type; call_ptr_ is checked
// there because there may be no call.
void PeerConnection::PassAdapterTypeToCall(int network_type) {
  worker_thread()->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("PassAdapterTypeToCall"), [this, network_type] {
    if (call_ptr_) call_ptr_->SetAdapterType(network_type);
  });
}

PeerConnectionInterface::SignalingState PeerConnection::signaling_state() { return signaling_state_; }
PeerConnectionInterface::IceConnectionState PeerConnection::ice_connection_state() { return ice_connection_state_; }
PeerConnectionInterface::IceConnectionState PeerConnection::standardized_ice_connection_state() {
  return standardized_ice_connection_state_;
}
PeerConnectionInterface::PeerConnectionState PeerConnection::peer_connection_state() { return connection_state_; }
PeerConnectionInterface::IceGatheringState PeerConnection::ice_gathering_state() { return ice_gathering_state_; }

// All three thread accessors go through factory_, so they need a non-null factory.
rtc::Thread* PeerConnection::network_thread() const { return factory_->network_thread(); }
rtc::Thread* PeerConnection::worker_thread() const { return factory_->worker_thread(); }
rtc::Thread* PeerConnection::signaling_thread() const { return factory_->signaling_thread(); }


std::string PeerConnection::session_identifier() const { return session_id_; }
// Returns a copy of the vector; the proxies inside are shared through their reference counts.
std::vector<rtc::scoped_refptr<PeerConnection::TransceiverProxy>> PeerConnection::TransceiverList() const {
  return transceivers_;
}
// Returns the signal by reference so callers can connect to it.
sigslot::signal<DataChannel*>& PeerConnection::DataChannelCreatedSignal() { return data_channel_created_; }


}  // namespace vrtc
