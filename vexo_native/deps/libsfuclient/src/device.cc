/*
 * Sets up the library once per process (SSL and a random seed) and builds a Device that, loaded
 * with a router's RTP capabilities, decides the codecs and FEC schemes used and then creates
 * transports. Load installs process-wide field trials from the FEC bits in the options, switches
 * audio FEC and RTX off when the router lacks them, and checks both the native and the router
 * capabilities. It merges them into the extended capabilities, from which it derives the receive
 * capabilities and the per-kind send flags. Transports get pointers to the Device's extended
 * capabilities, and send transports also get pointers to its send flags, rather than copies. The
 * four send and receive creators refuse on an unloaded Device or non-object appData; the stream
 * creator only warns.
 */
#include "vexo_native/deps/libsfuclient/include/device.h"

#include <utility>

#include "rtc_base/helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/time_utils.h"
#include "sdp_engine/parser.h"
#include "system_wrappers/include/field_trial.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/handler.h"
#include "vexo_native/deps/libsfuclient/src/internal/handler_internal.h"

namespace sfuclient {

using json = nlohmann::json;
using namespace sfuclient::refusal_kind;  // NOLINT: the refusal kinds are this file's vocabulary.

namespace {

// Appended by every load, in this order.
constexpr const char* kAlwaysTrials[] = {"VRTC-GenericPictureId/Enabled/", "VRTC-GenericDescriptor/Enabled/",
                                         "VRTC-GenericDescriptorAdvertised/Enabled/"};
// Added when bit 0x1 of the FEC word is set; both names are added together.
constexpr const char* kFlexFecTrials[] = {"VRTC-FlexFEC-03/Enabled/", "VRTC-FlexFEC-03-Advertised/Enabled/"};
// Added when bit 0x2 is set.
constexpr const char* kRsFecTrial = "VRTC-RSFec/Enabled/";
// Added when bit 0x4 is set.
constexpr const char* kRqFecTrial = "VRTC-RQFec/Enabled/";

// The checks (and normalisation) of the server's transport records that both
// send and receive transport creators apply; DTLS and SCTP records are optional.
void ValidateTransportRecords(json& ice, json& candidates, json& dtls, json& sctp) {
  // The records are taken by non-const reference because the checks may change them, so callers
  // pass copies.
  sfuclient::ortc::validateIceParameters(ice);
  sfuclient::ortc::validateIceCandidates(candidates);
  if (!sfuclient::handler_internal::IsEmptyJson(dtls)) sfuclient::ortc::validateDtlsParameters(dtls);
  // Only a null SCTP record is skipped; an empty SCTP object is still checked, while DTLS is
  // skipped whenever IsEmptyJson accepts it.
  if (!sctp.is_null()) sfuclient::ortc::validateSctpParameters(sctp);
}

}  // namespace

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "sfuclient"

// Built from three numbers, giving "3.0.8".
std::string Version() { return std::to_string(3) + "." + std::to_string(0) + "." + std::to_string(8); }

void Initialize() {
  // The version is logged only when a log handler is set and the level is debug.
  if (Logger::handler() != nullptr && Logger::level() == Logger::LogLevel::LOG_DEBUG) {
    const std::string version = Version();
    logger_internal::Write(__FILE__, __LINE__, rtc::LS_INFO, "[DEBUG] %s::%s() | sfuclient v%s", SFU_CLASS,
                           "Initialize", version.c_str());
  }
  rtc::InitializeSSL();
  rtc::InitRandom(static_cast<int>(rtc::MonotonicMillis()));
}

#undef SFU_CLASS
#define SFU_CLASS "Device"

// Both kinds start unable to produce until Load fills them.
Device::Device() : canProduceByKind{{"audio", false}, {"video", false}} {}

Device::~Device() = default;

bool Device::IsLoaded() const {
  SFU_TRACE();
  return loaded;
}

const json& Device::GetRtpCapabilities() const {
  SFU_TRACE();
  // The refusal is logged and the method goes on. Before Load it returns the still-null record, as
  // the tests expect.
  if (!loaded) SFU_REFUSE(kInvalidState, "not loaded");
  return recvRtpCapabilities;
}

const json& Device::GetSctpCapabilities() const {
  SFU_TRACE();
  if (!loaded) SFU_REFUSE(kInvalidState, "not loaded");
  return sctpCapabilities;
}

// Sets process-wide switches; Load can only turn them off, never back on.
void Device::SetAudioFecRtxSwitches(bool audioFec, bool audioRtx) {
  vrtc::SetAudioFecFieldTrial(audioFec);
  vrtc::SetAudioRtxFieldTrial(audioRtx);
}

void Device::Load(json routerRtpCapabilities, const PeerConnection::Options& peerConnectionOptions,
                  bool useRegexSdpParser) {
  SFU_TRACE();
  if (loaded) SFU_REFUSE(kInvalidState, "already loaded");

  // Bits of the FEC word: 0x1 FlexFEC, 0x2 RS, 0x4 RQ. For example, 7 appends the always trials
  // and then FlexFEC, RS and RQ in that order, and 2 appends only the RS trial after the always
  // trials.
  localFecBits = peerConnectionOptions.fecSwitch;
  // fieldTrials is appended to and never reset, so a second Load, which runs on after its refusal,
  // doubles the text.
  for (const char* trial : kAlwaysTrials) fieldTrials += trial;
  if (localFecBits & 0x1) {
    RTC_LOG(LS_INFO) << "[FEC] Use FlexFEC ";
    for (const char* trial : kFlexFecTrials) fieldTrials += trial;
  }
  if (localFecBits & 0x2) {
    RTC_LOG(LS_INFO) << "[FEC] Use RSFEC ";
    fieldTrials += kRsFecTrial;
  }
  if (localFecBits & 0x4) {
    RTC_LOG(LS_INFO) << "[FEC] Use rqfec ";
    fieldTrials += kRqFecTrial;
  }
  // Replaces the trials for the whole process, so the last Device loaded decides them for every
  // other one.
  vrtc::ReplaceFieldTrials(fieldTrials.c_str());

  RTC_LOG(LS_INFO) << "[Debug SDP] got router RTP capabilities: " << routerRtpCapabilities.dump();
  ortc::validateRtpCapabilities(routerRtpCapabilities);

  // The router's video FEC type is narrowed to 16 bits and kept; it does not change the trials
  // installed above.
  remoteVideoFecBits = static_cast<uint16_t>(ortc::RtpCapabilitiesGetVideoFecType(routerRtpCapabilities));
  remoteAudioFec = ortc::RtpCapabilitiesIsSupportAudioFec(routerRtpCapabilities);
  remoteAudioRtx = ortc::RtpCapabilitiesIsSupportAudioRtx(routerRtpCapabilities);
  // Each switch is only turned off here when the router lacks support; a router that supports it
  // leaves the current setting.
  if (!remoteAudioFec) {
    RTC_LOG(LS_INFO) << "[AudioFEC] Remote Not Support AudioFEC DisAble It ";
    vrtc::SetAudioFecFieldTrial(false);
  }
  if (!remoteAudioRtx) {
    RTC_LOG(LS_INFO) << "[AudioRTX] Remote Not Support AudioRTX DisAble It ";
    vrtc::SetAudioRtxFieldTrial(false);
  }

  json nativeRtpCapabilities = Handler::GetNativeRtpCapabilities(&peerConnectionOptions);
  RTC_LOG(LS_INFO) << "[Debug SDP] got native RTP capabilities: " << nativeRtpCapabilities.dump();
  ortc::validateRtpCapabilities(nativeRtpCapabilities);

  // Both the send flags and the receive capabilities below are derived from this single merged
  // record.
  extendedRtpCapabilities = ortc::getExtendedRtpCapabilities(nativeRtpCapabilities, routerRtpCapabilities);
  RTC_LOG(LS_INFO) << "[Debug SDP] got extended RTP capabilities:" << extendedRtpCapabilities.dump();

  canProduceByKind["audio"] = ortc::canSend("audio", extendedRtpCapabilities);
  canProduceByKind["video"] = ortc::canSend("video", extendedRtpCapabilities);

  recvRtpCapabilities = ortc::getRecvRtpCapabilities(extendedRtpCapabilities);
  RTC_LOG(LS_INFO) << "[Debug SDP] got receiving RTP capabilities: " << recvRtpCapabilities.dump();
  ortc::validateRtpCapabilities(recvRtpCapabilities);

  sctpCapabilities = Handler::GetNativeSctpCapabilities();
  SFU_DEBUG("[Debug SDP] got receiving SCTP capabilities:\n%s", sctpCapabilities.dump().c_str());
  ortc::validateSctpCapabilities(sctpCapabilities);

  // The parser mode is process-wide, so the last Load decides it.
  sdpengine::setUseRegexSdpParser(useRegexSdpParser);
  // Set only after every record above has been filled.
  loaded = true;
}

bool Device::CanProduce(const std::string& kind) {
  SFU_TRACE();
  if (!loaded) {
    SFU_REFUSE(kInvalidState, "not loaded");
    return false;
  }
  // An unknown kind is refused in the log, but the lookup still runs; for "data" the tests expect
  // false.
  if (kind != "audio" && kind != "video") SFU_REFUSE(kTypeError, "invalid kind");
  return canProduceByKind[kind];
}

// operation is the caller's __func__, so the log names the creator, for example
// "Device::CreateSendTransportV2() | ...".
bool Device::CheckCreation(const char* operation, const json& appData) const {
  if (!loaded) {
    SFU_REFUSE_NAMED(operation, kInvalidState, "not loaded");
    return false;
  }
  if (!appData.is_object()) {
    SFU_REFUSE_NAMED(operation, kTypeError, "appData must be a JSON object");
    return false;
  }
  return true;
}

SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const json& srtpParameters,
                                           const json& sctpParameters,
                                           const PeerConnection::Options* peerConnectionOptions,
                                           const json& appData) {
  SFU_TRACE();
  if (!CheckCreation(__func__, appData)) return nullptr;
  // Copies are made because validation may change them; srtpParameters is passed on without
  // checks.
  json ice = iceParameters, candidates = iceCandidates, dtls = dtlsParameters, sctp = sctpParameters;
  ValidateTransportRecords(ice, candidates, dtls, sctp);
  // Returned from new, so the caller owns the transport and must delete it.
  return new SendTransport(listener, id, ice, candidates, dtls, srtpParameters, sctp, peerConnectionOptions,
                           &extendedRtpCapabilities, &canProduceByKind, appData);
}

RecvTransport* Device::CreateRecvTransport(Transport::Listener* listener, const std::string& id,
                                           const json& iceParameters, const json& iceCandidates,
                                           const json& dtlsParameters, const json& srtpParameters,
                                           const json& sctpParameters,
                                           const PeerConnection::Options* peerConnectionOptions,
                                           const json& appData) {
  SFU_TRACE();
  if (!CheckCreation(__func__, appData)) return nullptr;
  json ice = iceParameters, candidates = iceCandidates, dtls = dtlsParameters, sctp = sctpParameters;
  ValidateTransportRecords(ice, candidates, dtls, sctp);
  // Unlike the send transport, it gets no send flags.
  return new RecvTransport(listener, id, ice, candidates, dtls, srtpParameters, sctp, peerConnectionOptions,
                           &extendedRtpCapabilities, appData);
}

// Takes no id, ICE, DTLS or SCTP records; the tests show the resulting transport has an empty id.
SendTransport* Device::CreateSendTransportV2(SendTransport::Listener* listener,
                                             const PeerConnection::Options* peerConnectionOptions,
                                             const json& appData) {
  SFU_TRACE();
  if (!CheckCreation(__func__, appData)) return nullptr;
  return new SendTransport(listener, peerConnectionOptions, &extendedRtpCapabilities, &canProduceByKind, appData);
}

RecvTransport* Device::CreateRecvTransportV2(Transport::Listener* listener,
                                             const PeerConnection::Options* peerConnectionOptions,
                                             const json& appData) {
  SFU_TRACE();
  if (!CheckCreation(__func__, appData)) return nullptr;
  return new RecvTransport(listener, peerConnectionOptions, &extendedRtpCapabilities, appData);
}

std::shared_ptr<StreamTransport> Device::CreateStreamTransport(const std::string& transportId,
                                                               Transport::Listener* listener,
                                                               const PeerConnection::Options* peerConnectionOptions,
                                                               const json& appData) {
  SFU_TRACE();
  // Neither condition stops creation; the stream transport is built even on an unloaded Device.
  if (!loaded)
    RTC_LOG(LS_WARNING) << "Warning!!! not loaded";
  else if (!appData.is_object())
    RTC_LOG(LS_WARNING) << "Warning!!! appData must be a JSON object";
  // Returned as a shared_ptr, unlike the raw pointers of the other creators.
  return std::make_shared<StreamTransport>(transportId, listener, peerConnectionOptions, &extendedRtpCapabilities,
                                           appData);
}

}  // namespace sfuclient
