// The controller's part of the media and datagram transport extension:
// offers, and the transports a section gets when a factory is configured.
// Production configures no factory, so none of this runs there.

#include <memory>
#include <string>

#include "pc/jsep_transport_controller.h"
#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {

namespace {

// Builds the media and datagram transports a section gets on the network thread, either by handing
// over a transport created earlier while producing an offer or by asking the configured factory
// for a new one built from the remote description's parameters. GetMediaTransportOffer and
// GetDatagramTransportOffer run first on the offering side. They keep the transport in
// offer_media_transport_ or offer_datagram_transport_ and return the parameters to put in the
// offer. The MaybeCreate*_n methods later move that stored transport out, so each offer transport
// is handed over at most once. media_transport_activated_ and media_transport_offer_settings_ link
// the two: once a media transport is connected, later offers repeat the saved entry instead of
// creating another transport.
constexpr size_t kPreSharedKeyLength = 32;

}  // namespace

// Returns null unless one of the two media-transport flags is on. For a local description it can
// only hand over the transport kept from GetMediaTransportOffer. For a remote one it builds a
// callee transport (is_caller false) through the factory. Any transport returned has already been
// connected to ice and has set media_transport_activated_.
std::unique_ptr<MediaTransportInterface> JsepTransportController::MaybeCreateMediaTransport_n(
    bool local, const rtcmedia::SessionDescription* description,
    rtcmedia::IceTransportInternal* ice) {
  if (!settings_.media_transport_for_media && !settings_.media_transport_for_data)
    return nullptr;
  std::unique_ptr<MediaTransportInterface> transport;
  if (local) {
    if (offer_media_transport_) {
      RTC_LOG(LS_INFO) << "Offered media transport has now been activated.";
      // Moving it out leaves offer_media_transport_ null, so a second local description gets
      // nothing from here.
      transport = std::move(offer_media_transport_);
    } else {
      RTC_LOG(LS_INFO) << "Not returning media transport. Either SDES wasn't enabled, or media "
                          "transport didn't return an offer earlier.";
      return nullptr;
    }
  } else {
    const auto& entries = description->media_transport_settings();
    // A remote description without setting entries yields no transport, even with the flags on.
    if (entries.empty()) return nullptr;
    RTC_LOG(LS_INFO) << "Returning new, client media transport.";
    MediaTransportSettings media_settings;
    media_settings.is_caller = false;
    // Only the first entry is looked at; if its name differs from the factory's, the transport is
    // still created, just without remote parameters.
    if (entries.front().transport_name ==
        settings_.media_transport_factory->GetTransportName()) {
      media_settings.remote_transport_parameters = entries.front().transport_setting;
    }
    // The event log is passed only when the transport carries media, not for data alone.
    if (settings_.media_transport_for_media) media_settings.event_log = settings_.event_log;
    auto made = settings_.media_transport_factory->CreateMediaTransport(network_thread_,
                                                                        media_settings);
    // The factory's error is dropped and reported only as no transport.
    if (!made.ok()) return nullptr;
    transport = made.MoveValue();
  }
  // The activation flag is set only when a real transport exists, even if the factory reported
  // success.
  if (!transport) return nullptr;
  media_transport_activated_ = true;
  transport->Connect(ice);
  return transport;
}

// Unlike the media variant, a stored offer transport is handed over for local and remote
// descriptions alike, so the first section applied after an offer takes it. Otherwise this
// section's opaque transport parameters must name the factory's protocol.
std::unique_ptr<DatagramTransportInterface>
JsepTransportController::MaybeCreateDatagramTransport_n(
    bool local, const rtcmedia::ContentInfo& content,
    const rtcmedia::SessionDescription* description, rtcmedia::IceTransportInternal* ice) {
  if (!settings_.datagram_transport_for_media && !settings_.datagram_transport_for_data)
    return nullptr;
  std::unique_ptr<DatagramTransportInterface> transport;
  if (offer_datagram_transport_) {
    RTC_LOG(LS_INFO) << "Offered datagram transport has now been activated.";
    transport = std::move(offer_datagram_transport_);
  } else {
    const rtcmedia::TransportInfo* info = description->FindTransportInfo(content.name);
    // Both a missing TransportInfo for the section and one without transport_parameters end here.
    if (info == nullptr || !info->description.transport_parameters) {
      RTC_LOG(LS_INFO) << "No opaque transport parameters, not creating datagram transport";
      return nullptr;
    }
    const rtcmedia::TransportParameters& params = *info->description.transport_parameters;
    const std::string name = settings_.media_transport_factory->GetTransportName();
    if (params.protocol != name) {
      RTC_LOG(LS_INFO) << "Opaque transport parameters for protocol=" << params.protocol
                       << ", which does not match supported protocol=" << name;
      return nullptr;
    }
    RTC_LOG(LS_INFO) << "Returning new, client datagram transport.";
    MediaTransportSettings datagram_settings;
    // On this path is_caller follows whether the description is local.
    datagram_settings.is_caller = local;
    datagram_settings.remote_transport_parameters = params.parameters;
    datagram_settings.event_log = settings_.event_log;
    auto made = settings_.media_transport_factory->CreateDatagramTransport(network_thread_,
                                                                          datagram_settings);
    if (!made.ok()) return nullptr;
    transport = made.MoveValue();
  }
  if (transport) transport->Connect(ice);
  return transport;
}

// Off the network thread, Invoke re-enters this method there and blocks until it returns, so the
// reference-capturing lambda does not outlive this frame.
absl::optional<rtcmedia::TransportSettingEntry> JsepTransportController::GetMediaTransportOffer() {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<absl::optional<rtcmedia::TransportSettingEntry>>(
        RTC_FROM_HERE, [&] { return GetMediaTransportOffer(); });
  }
  // After activation every later offer returns the entry saved when the first offer was made.
  if (media_transport_activated_) {
    RTC_LOG(LS_INFO) << "Not regenerating media transport for the new offer in existing session.";
    return media_transport_offer_settings_;
  }
  RTC_LOG(LS_INFO) << "Generating media transport offer!";
  // A successful creation replaces any offer transport not yet handed over; on failure an earlier
  // one is kept and used below.
  if (settings_.media_transport_factory != nullptr &&
      (settings_.media_transport_for_media || settings_.media_transport_for_data)) {
    MediaTransportSettings media_settings;
    media_settings.is_caller = true;
    media_settings.pre_shared_key = rtc::CreateRandomString(kPreSharedKeyLength);
    if (settings_.media_transport_for_media) media_settings.event_log = settings_.event_log;
    auto made = settings_.media_transport_factory->CreateMediaTransport(network_thread_,
                                                                        media_settings);
    if (made.ok()) {
      offer_media_transport_ = made.MoveValue();
    } else {
      RTC_LOG(LS_INFO) << "Unable to create media transport, error=" << made.error().message();
    }
  }
  if (!offer_media_transport_) {
    RTC_LOG(LS_INFO) << "Media and data transports do not exist";
    return absl::nullopt;
  }
  // A transport that cannot produce offer parameters is discarded so it can never be activated
  // later.
  absl::optional<std::string> offer = offer_media_transport_->GetTransportParametersOffer();
  if (!offer) {
    RTC_LOG(LS_INFO) << "Media transport didn't generate the offer";
    offer_media_transport_.reset();
    return absl::nullopt;
  }
  rtcmedia::TransportSettingEntry entry;
  entry.transport_name = settings_.media_transport_factory->GetTransportName();
  entry.transport_setting = *offer;
  media_transport_offer_settings_ = entry;
  return entry;
}

// If mid already has a transport, that transport's current datagram parameters are returned, or
// none, so renegotiation creates nothing. Otherwise one caller transport is created once and kept
// for every mid until MaybeCreateDatagramTransport_n takes it.
absl::optional<rtcmedia::TransportParameters> JsepTransportController::GetDatagramTransportOffer(
    const std::string& mid) {
  if (!network_thread_->IsCurrent()) {
    return network_thread_->Invoke<absl::optional<rtcmedia::TransportParameters>>(
        RTC_FROM_HERE, [&] { return GetDatagramTransportOffer(mid); });
  }
  if (settings_.media_transport_factory == nullptr ||
      (!settings_.datagram_transport_for_media && !settings_.datagram_transport_for_data)) {
    return absl::nullopt;
  }
  const std::string name = settings_.media_transport_factory->GetTransportName();
  if (const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid)) {
    if (transport->datagram_transport() == nullptr) return absl::nullopt;
    return rtcmedia::TransportParameters{name,
                                         transport->datagram_transport()->GetTransportParameters()};
  }
  // In receive-only mode no new datagram transport is offered; only existing ones are reported.
  if (settings_.datagram_transport_for_data_receive_only) return absl::nullopt;
  if (!offer_datagram_transport_) {
    MediaTransportSettings datagram_settings;
    datagram_settings.is_caller = true;
    datagram_settings.pre_shared_key = rtc::CreateRandomString(kPreSharedKeyLength);
    datagram_settings.event_log = settings_.event_log;
    auto made = settings_.media_transport_factory->CreateDatagramTransport(network_thread_,
                                                                          datagram_settings);
    if (!made.ok()) {
      RTC_LOG(LS_INFO) << "Unable to create datagram transport, error="
                       << made.error().message();
      return absl::nullopt;
    }
    offer_datagram_transport_ = made.MoveValue();
  }
  return rtcmedia::TransportParameters{name, offer_datagram_transport_->GetTransportParameters()};
}

// With no transport for mid the config stays default. rtp_max_packet_size is set only when the
// section has no media transport but does have a datagram transport.
MediaTransportConfig JsepTransportController::MediaTransportConfigForMid(
    const std::string& mid) const {
  MediaTransportConfig config;
  const rtcmedia::JsepTransport* transport = JsepTransportForMid(mid);
  if (transport == nullptr) return config;
  config.media_transport = transport->media_transport();
  if (config.media_transport == nullptr && transport->datagram_transport() != nullptr)
    config.rtp_max_packet_size = transport->datagram_transport()->GetLargestDatagramSize();
  return config;
}

}  // namespace vrtc
