/*
 * Builds a family of statistics records, each deriving from RTCStats either directly or through
 * RTCRTPStreamStats, RTCIceCandidateStats or RTCMediaSourceStats. A constructor passes id and
 * timestamp_us to its base, builds every member field from its name string, and then hands each
 * member's address to IndexMember through IndexOwnMembers. Copy constructors repeat that indexing,
 * because a copy's members sit at new addresses. Members(extra) walks up the class chain: each
 * level adds its own member count to extra, calls its parent, and appends its own pointers, so
 * base members come first and the most derived class's come last. Copy() clones through the most
 * derived copy constructor, and Type() returns each class's kType. In every class the list in
 * Members matches the list in IndexOwnMembers, and the number added to extra equals that list's
 * length.
 */
#include "api/stats/rtcstats_objects.h"

#include <iterator>
#include <utility>

namespace vrtc {

// Moves id into the RTCStats base and builds each of the four members from its name string alone.
// No member receives a value here, so a new certificate record holds names only until a caller
// assigns fields.
RTCCertificateStats::RTCCertificateStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      fingerprint("fingerprint"),
      fingerprintAlgorithm("fingerprintAlgorithm"),
      base64Certificate("base64Certificate"),
      issuerCertificateId("issuerCertificateId") {
  // Runs in the body, after every member initializer has finished, so each address handed to
  // IndexMember refers to a fully constructed member.
  IndexOwnMembers();
}

// Copies the base part and the four members from other, then indexes again. The copied members
// live inside this object at addresses different from other's, so this object's own addresses are
// the ones passed to IndexMember.
RTCCertificateStats::RTCCertificateStats(const RTCCertificateStats& other)
    : RTCStats(other),
      fingerprint(other.fingerprint),
      fingerprintAlgorithm(other.fingerprintAlgorithm),
      base64Certificate(other.base64Certificate),
      issuerCertificateId(other.issuerCertificateId) {
  IndexOwnMembers();
}

// Clones through this exact class's copy constructor, so the RTCStats pointer that comes back
// keeps the certificate's dynamic type, its Type() result and all four members. The caller owns
// the new object.
std::unique_ptr<RTCStats> RTCCertificateStats::Copy() const { return std::make_unique<RTCCertificateStats>(*this); }

// Returns kType for every instance and never depends on member values.
const char* RTCCertificateStats::Type() const { return kType; }

// Returns the base's member pointers followed by this class's four, in the order of the own array.
// extra is the number of members that subclasses will append after this call returns. This level
// adds its own 4 before passing the count up, so Members(0) sends 4 to RTCStats::Members.
std::vector<const RTCStatsMemberInterface*> RTCCertificateStats::Members(size_t extra) const {
  // These pointers address fields of this object, so the returned vector stays meaningful only
  // while this object lives. The list and its order must match IndexOwnMembers below.
  const RTCStatsMemberInterface* own[] = {&fingerprint, &fingerprintAlgorithm, &base64Certificate, &issuerCertificateId};
  // The literal 4 must equal the length of own. Adding a member to own without raising it gives
  // the base a count one short of what is actually appended.
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 4);
  // Appending after the base call puts the parent's members ahead of this class's, which gives the
  // parent-first order that every Members override here follows.
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Registers only this class's members, one IndexMember call per pointer in list order. The base
// constructor has already dealt with its own part before this body runs.
void RTCCertificateStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&fingerprint, &fingerprintAlgorithm, &base64Certificate, &issuerCertificateId};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the five codec members from their names only and indexes them in the body. None of
// payloadType, clockRate or the others receives a value here.
RTCCodecStats::RTCCodecStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      payloadType("payloadType"),
      mimeType("mimeType"),
      clockRate("clockRate"),
      channels("channels"),
      sdpFmtpLine("sdpFmtpLine") {
  IndexOwnMembers();
}

// Copies the five codec members from other and re-indexes them. The addresses passed are this
// copy's fields, not other's.
RTCCodecStats::RTCCodecStats(const RTCCodecStats& other)
    : RTCStats(other),
      payloadType(other.payloadType),
      mimeType(other.mimeType),
      clockRate(other.clockRate),
      channels(other.channels),
      sdpFmtpLine(other.sdpFmtpLine) {
  IndexOwnMembers();
}

// Clones as an RTCCodecStats, so a copy taken through an RTCStats pointer keeps the codec type and
// its five members.
std::unique_ptr<RTCStats> RTCCodecStats::Copy() const { return std::make_unique<RTCCodecStats>(*this); }

const char* RTCCodecStats::Type() const { return kType; }

// Parent-first listing with five own members. For example, Members(0) calls RTCStats::Members(5)
// and then appends payloadType, mimeType, clockRate, channels and sdpFmtpLine in that order.
std::vector<const RTCStatsMemberInterface*> RTCCodecStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&payloadType, &mimeType, &clockRate, &channels, &sdpFmtpLine};
  // The 5 here counts the own array above; both must change together whenever a codec member is
  // added or removed.
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 5);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Uses the same five members, in the same order, as Members, so both indexing and listing walk the
// codec fields identically.
void RTCCodecStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&payloadType, &mimeType, &clockRate, &channels, &sdpFmtpLine};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the eight data-channel members, with counters and descriptive fields alike created from
// names only. The field is spelled datachannelid, and that spelling is also its name string.
RTCDataChannelStats::RTCDataChannelStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      label("label"),
      protocol("protocol"),
      datachannelid("datachannelid"),
      state("state"),
      messagesSent("messagesSent"),
      bytesSent("bytesSent"),
      messagesReceived("messagesReceived"),
      bytesReceived("bytesReceived") {
  IndexOwnMembers();
}

// Copies all eight data-channel members, including the sent and received counters, and then
// indexes this copy's own addresses.
RTCDataChannelStats::RTCDataChannelStats(const RTCDataChannelStats& other)
    : RTCStats(other),
      label(other.label),
      protocol(other.protocol),
      datachannelid(other.datachannelid),
      state(other.state),
      messagesSent(other.messagesSent),
      bytesSent(other.bytesSent),
      messagesReceived(other.messagesReceived),
      bytesReceived(other.bytesReceived) {
  IndexOwnMembers();
}

// Clones as an RTCDataChannelStats, so the copy keeps its type and the eight members.
std::unique_ptr<RTCStats> RTCDataChannelStats::Copy() const { return std::make_unique<RTCDataChannelStats>(*this); }

const char* RTCDataChannelStats::Type() const { return kType; }

// Asks the base for its members with extra raised by eight, then appends label through
// bytesReceived. Members(0) therefore reaches RTCStats::Members with 8.
std::vector<const RTCStatsMemberInterface*> RTCDataChannelStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&label, &protocol, &datachannelid, &state, &messagesSent, &bytesSent, &messagesReceived, &bytesReceived};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 8);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the same eight pointers, in the same order, that Members lists.
void RTCDataChannelStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&label, &protocol, &datachannelid, &state, &messagesSent, &bytesSent, &messagesReceived, &bytesReceived};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the 24 candidate-pair members from their names. They cover ids, state flags, byte counts,
// round-trip times, bitrates, and request, response and consent counters; none is given a value
// here.
RTCIceCandidatePairStats::RTCIceCandidatePairStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      transportId("transportId"),
      localCandidateId("localCandidateId"),
      remoteCandidateId("remoteCandidateId"),
      state("state"),
      priority("priority"),
      nominated("nominated"),
      writable("writable"),
      readable("readable"),
      bytesSent("bytesSent"),
      bytesReceived("bytesReceived"),
      totalRoundTripTime("totalRoundTripTime"),
      currentRoundTripTime("currentRoundTripTime"),
      availableOutgoingBitrate("availableOutgoingBitrate"),
      availableIncomingBitrate("availableIncomingBitrate"),
      requestsReceived("requestsReceived"),
      requestsSent("requestsSent"),
      responsesReceived("responsesReceived"),
      responsesSent("responsesSent"),
      retransmissionsReceived("retransmissionsReceived"),
      retransmissionsSent("retransmissionsSent"),
      consentRequestsReceived("consentRequestsReceived"),
      consentRequestsSent("consentRequestsSent"),
      consentResponsesReceived("consentResponsesReceived"),
      consentResponsesSent("consentResponsesSent") {
  // Indexing waits until all 24 initializers have run, so no pointer refers to a member that is
  // not yet constructed.
  IndexOwnMembers();
}

// Copies all 24 candidate-pair members from other and then re-indexes them at this object's
// addresses.
RTCIceCandidatePairStats::RTCIceCandidatePairStats(const RTCIceCandidatePairStats& other)
    : RTCStats(other),
      transportId(other.transportId),
      localCandidateId(other.localCandidateId),
      remoteCandidateId(other.remoteCandidateId),
      state(other.state),
      priority(other.priority),
      nominated(other.nominated),
      writable(other.writable),
      readable(other.readable),
      bytesSent(other.bytesSent),
      bytesReceived(other.bytesReceived),
      totalRoundTripTime(other.totalRoundTripTime),
      currentRoundTripTime(other.currentRoundTripTime),
      availableOutgoingBitrate(other.availableOutgoingBitrate),
      availableIncomingBitrate(other.availableIncomingBitrate),
      requestsReceived(other.requestsReceived),
      requestsSent(other.requestsSent),
      responsesReceived(other.responsesReceived),
      responsesSent(other.responsesSent),
      retransmissionsReceived(other.retransmissionsReceived),
      retransmissionsSent(other.retransmissionsSent),
      consentRequestsReceived(other.consentRequestsReceived),
      consentRequestsSent(other.consentRequestsSent),
      consentResponsesReceived(other.consentResponsesReceived),
      consentResponsesSent(other.consentResponsesSent) {
  IndexOwnMembers();
}

// Clones as an RTCIceCandidatePairStats, keeping its type and all 24 members.
std::unique_ptr<RTCStats> RTCIceCandidatePairStats::Copy() const { return std::make_unique<RTCIceCandidatePairStats>(*this); }

const char* RTCIceCandidatePairStats::Type() const { return kType; }

// Lists the base's members and then these 24. Members(0) calls RTCStats::Members(24), and the
// result ends with consentResponsesSent.
std::vector<const RTCStatsMemberInterface*> RTCIceCandidatePairStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&transportId, &localCandidateId, &remoteCandidateId, &state, &priority, &nominated, &writable, &readable, &bytesSent, &bytesReceived, &totalRoundTripTime, &currentRoundTripTime, &availableOutgoingBitrate, &availableIncomingBitrate, &requestsReceived, &requestsSent, &responsesReceived, &responsesSent, &retransmissionsReceived, &retransmissionsSent, &consentRequestsReceived, &consentRequestsSent, &consentResponsesReceived, &consentResponsesSent};
  // The 24 must equal the own array's length. Because that array sits on one long line, a member
  // added there is easy to leave out of this count.
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 24);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Walks the same 24-entry list that Members uses, so the order in which members are indexed
// matches the order in which they are listed.
void RTCIceCandidatePairStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&transportId, &localCandidateId, &remoteCandidateId, &state, &priority, &nominated, &writable, &readable, &bytesSent, &bytesReceived, &totalRoundTripTime, &currentRoundTripTime, &availableOutgoingBitrate, &availableIncomingBitrate, &requestsReceived, &requestsSent, &responsesReceived, &responsesSent, &retransmissionsReceived, &retransmissionsSent, &consentRequestsReceived, &consentRequestsSent, &consentResponsesReceived, &consentResponsesSent};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Unlike the other base records, takes is_remote, which RTCLocalIceCandidateStats passes as false
// and RTCRemoteIceCandidateStats as true. Eleven members are built from names before the body
// runs.
RTCIceCandidateStats::RTCIceCandidateStats(std::string id, int64_t timestamp_us, bool is_remote)
    : RTCStats(std::move(id), timestamp_us),
      transportId("transportId"),
      isRemote("isRemote"),
      networkType("networkType"),
      ip("ip"),
      port("port"),
      protocol("protocol"),
      relayProtocol("relayProtocol"),
      candidateType("candidateType"),
      priority("priority"),
      url("url"),
      deleted("deleted") {
  // Indexes before the two assignments below. The assignments change values only, not addresses,
  // so indexing first does not affect what IndexMember receives.
  IndexOwnMembers();
  // isRemote always holds a value on a newly built candidate, taken straight from the constructor
  // argument.
  isRemote = is_remote;
  // Every newly built candidate starts with deleted set to false. The copy constructor does not
  // reset it and takes other's value instead.
  deleted = false;
}

// Copies all eleven members, including isRemote and deleted as other holds them, and then
// re-indexes. It does not reassign either flag the way the main constructor does.
RTCIceCandidateStats::RTCIceCandidateStats(const RTCIceCandidateStats& other)
    : RTCStats(other),
      transportId(other.transportId),
      isRemote(other.isRemote),
      networkType(other.networkType),
      ip(other.ip),
      port(other.port),
      protocol(other.protocol),
      relayProtocol(other.relayProtocol),
      candidateType(other.candidateType),
      priority(other.priority),
      url(other.url),
      deleted(other.deleted) {
  IndexOwnMembers();
}

// Clones as a plain RTCIceCandidateStats. The local and remote subclasses replace this, so that
// cloning them does not cut them down to this type.
std::unique_ptr<RTCStats> RTCIceCandidateStats::Copy() const { return std::make_unique<RTCIceCandidateStats>(*this); }

const char* RTCIceCandidateStats::Type() const { return kType; }

// Appends the eleven candidate members after the base's. Members(0) calls RTCStats::Members(11).
// The local and remote subclasses define no Members here and reuse this list unchanged.
std::vector<const RTCStatsMemberInterface*> RTCIceCandidateStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&transportId, &isRemote, &networkType, &ip, &port, &protocol, &relayProtocol, &candidateType, &priority, &url, &deleted};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 11);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the eleven candidate members. It runs once per construction, from the constructor or
// copy constructor of this class, even when the object being built is a local or remote subclass.
void RTCIceCandidateStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&transportId, &isRemote, &networkType, &ip, &port, &protocol, &relayProtocol, &candidateType, &priority, &url, &deleted};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Adds no members in this file, only the fixed is_remote value false. Its body stays empty because
// the parent constructor has already built and indexed all eleven members.
RTCLocalIceCandidateStats::RTCLocalIceCandidateStats(std::string id, int64_t timestamp_us)
    : RTCIceCandidateStats(std::move(id), timestamp_us, false) {
}

// Relies on the parent copy constructor to copy and index the eleven members. Calling
// IndexOwnMembers here as well would pass each address to IndexMember a second time.
RTCLocalIceCandidateStats::RTCLocalIceCandidateStats(const RTCLocalIceCandidateStats& other)
    : RTCIceCandidateStats(other) {
}

// Overriding Copy makes a clone taken through a base pointer an RTCLocalIceCandidateStats. The
// inherited Copy would construct only an RTCIceCandidateStats from *this and drop the subclass
// type.
std::unique_ptr<RTCStats> RTCLocalIceCandidateStats::Copy() const { return std::make_unique<RTCLocalIceCandidateStats>(*this); }

// Returns this class's own kType, so a local candidate does not report the parent's kType.
const char* RTCLocalIceCandidateStats::Type() const { return kType; }

// Same shape as the local variant, but passes true, so isRemote is true on every newly built
// remote candidate.
RTCRemoteIceCandidateStats::RTCRemoteIceCandidateStats(std::string id, int64_t timestamp_us)
    : RTCIceCandidateStats(std::move(id), timestamp_us, true) {
}

// Copies through the parent, which already indexes the eleven members, so this body adds nothing.
RTCRemoteIceCandidateStats::RTCRemoteIceCandidateStats(const RTCRemoteIceCandidateStats& other)
    : RTCIceCandidateStats(other) {
}

// Keeps the remote subclass type when cloning. The inherited Copy would produce a plain
// RTCIceCandidateStats.
std::unique_ptr<RTCStats> RTCRemoteIceCandidateStats::Copy() const { return std::make_unique<RTCRemoteIceCandidateStats>(*this); }

// Gives remote candidates their own kType, separate from the parent's.
const char* RTCRemoteIceCandidateStats::Type() const { return kType; }

// Builds the two stream members, streamIdentifier and trackIds, from their names and indexes them.
RTCMediaStreamStats::RTCMediaStreamStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      streamIdentifier("streamIdentifier"),
      trackIds("trackIds") {
  IndexOwnMembers();
}

// Copies both stream members from other and re-indexes them at this copy's addresses.
RTCMediaStreamStats::RTCMediaStreamStats(const RTCMediaStreamStats& other)
    : RTCStats(other),
      streamIdentifier(other.streamIdentifier),
      trackIds(other.trackIds) {
  IndexOwnMembers();
}

// Clones as an RTCMediaStreamStats, keeping both members.
std::unique_ptr<RTCStats> RTCMediaStreamStats::Copy() const { return std::make_unique<RTCMediaStreamStats>(*this); }

const char* RTCMediaStreamStats::Type() const { return kType; }

// Parent-first listing with two own members. Members(0) calls RTCStats::Members(2) and then
// appends streamIdentifier and trackIds.
std::vector<const RTCStatsMemberInterface*> RTCMediaStreamStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&streamIdentifier, &trackIds};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 2);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes streamIdentifier and trackIds in the same order Members lists them.
void RTCMediaStreamStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&streamIdentifier, &trackIds};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Takes kind by value, alongside id and timestamp_us. Of the 72 members, jitterBufferFlushes,
// delayedPacketOutageSamples and relativePacketArrivalDelay are the only ones built with a second
// braced argument after their name; the copy constructor gives them only other's member.
RTCMediaStreamTrackStats::RTCMediaStreamTrackStats(std::string id, int64_t timestamp_us, std::string kind)
    : RTCStats(std::move(id), timestamp_us),
      trackIdentifier("trackIdentifier"),
      mediaSourceId("mediaSourceId"),
      remoteSource("remoteSource"),
      ended("ended"),
      detached("detached"),
      kind("kind"),
      jitterBufferDelay("jitterBufferDelay"),
      jitterBufferEmittedCount("jitterBufferEmittedCount"),
      frameWidth("frameWidth"),
      frameHeight("frameHeight"),
      framesPerSecond("framesPerSecond"),
      framesSent("framesSent"),
      hugeFramesSent("hugeFramesSent"),
      framesReceived("framesReceived"),
      framesDecoded("framesDecoded"),
      framesDropped("framesDropped"),
      framesCorrupted("framesCorrupted"),
      partialFramesLost("partialFramesLost"),
      fullFramesLost("fullFramesLost"),
      audioLevel("audioLevel"),
      captureAudioLevel("captureAudioLevel"),
      totalAudioEnergy("totalAudioEnergy"),
      echoReturnLoss("echoReturnLoss"),
      echoReturnLossEnhancement("echoReturnLossEnhancement"),
      echoDelayMS("echoDelayMS"),
      residualEchoLikelihood("residualEchoLikelihood"),
      residualEchoLikelihoodRecentMax("residualEchoLikelihoodRecentMax"),
      dlnoise_process_ms("dlnoise_process_ms"),
      dlnoise_process_ms_max("dlnoise_process_ms_max"),
      dlnoise_overpro_rate("dlnoise_overpro_rate"),
      dlnoise_model_ver("dlnoise_model_ver"),
      dlnoise_process_enabled("dlnoise_process_enabled"),
      aec_process_mode("aec_process_mode"),
      apm_process_ms("apm_process_ms"),
      ana_encode_speed("ana_encode_speed"),
      totalSamplesReceived("totalSamplesReceived"),
      totalSamplesDuration("totalSamplesDuration"),
      concealedSamples("concealedSamples"),
      silentConcealedSamples("silentConcealedSamples"),
      concealmentEvents("concealmentEvents"),
      insertedSamplesForDeceleration("insertedSamplesForDeceleration"),
      removedSamplesForAcceleration("removedSamplesForAcceleration"),
      neteqVersion("neteqVersion"),
      currentBufferSizeMs("currentBufferSizeMs"),
      preferredBufferSizeMs("preferredBufferSizeMs"),
      jitterPeaksFound("jitterPeaksFound"),
      packetLossRate("packetLossRate"),
      expandRate("expandRate"),
      inBandFecReceivedNb("inBandFecReceivedNb"),
      inBandFecDiscardedNb("inBandFecDiscardedNb"),
      dredReceivedNb("dredReceivedNb"),
      dredDiscardedNb("dredDiscardedNb"),
      inBandFecDecodeRate("inBandFecDecodeRate"),
      inBandFecDiscardRate("inBandFecDiscardRate"),
      dredDecodeRate("dredDecodeRate"),
      dredDiscardRate("dredDiscardRate"),
      speechExpandRate("speechExpandRate"),
      preemptiveRate("preemptiveRate"),
      accelerateRate("accelerateRate"),
      framerateDecoded("framerateDecoded"),
      framerateRendered("framerateRendered"),
      jitterBufferFlushes("jitterBufferFlushes", {1}),
      delayedPacketOutageSamples("delayedPacketOutageSamples", {1, 2}),
      relativePacketArrivalDelay("relativePacketArrivalDelay", {2}),
      interruptionCount("interruptionCount"),
      totalInterruptionDuration("totalInterruptionDuration"),
      freezeCount("freezeCount"),
      pauseCount("pauseCount"),
      totalFreezesDuration("totalFreezesDuration"),
      totalPausesDuration("totalPausesDuration"),
      totalFramesDuration("totalFramesDuration"),
      sumOfSquaredFramesDuration("sumOfSquaredFramesDuration") {
  // Indexing happens before kind is assigned. Assignment changes only the member's value, not its
  // address.
  IndexOwnMembers();
  // The this-> qualifier is required because the parameter kind hides the member. Without it, the
  // line would move the parameter into itself and leave the member without the value.
  this->kind = std::move(kind);
}

// Copies all 72 track members, kind among them, straight from other, and then re-indexes. The kind
// assignment from the main constructor does not happen here.
RTCMediaStreamTrackStats::RTCMediaStreamTrackStats(const RTCMediaStreamTrackStats& other)
    : RTCStats(other),
      trackIdentifier(other.trackIdentifier),
      mediaSourceId(other.mediaSourceId),
      remoteSource(other.remoteSource),
      ended(other.ended),
      detached(other.detached),
      kind(other.kind),
      jitterBufferDelay(other.jitterBufferDelay),
      jitterBufferEmittedCount(other.jitterBufferEmittedCount),
      frameWidth(other.frameWidth),
      frameHeight(other.frameHeight),
      framesPerSecond(other.framesPerSecond),
      framesSent(other.framesSent),
      hugeFramesSent(other.hugeFramesSent),
      framesReceived(other.framesReceived),
      framesDecoded(other.framesDecoded),
      framesDropped(other.framesDropped),
      framesCorrupted(other.framesCorrupted),
      partialFramesLost(other.partialFramesLost),
      fullFramesLost(other.fullFramesLost),
      audioLevel(other.audioLevel),
      captureAudioLevel(other.captureAudioLevel),
      totalAudioEnergy(other.totalAudioEnergy),
      echoReturnLoss(other.echoReturnLoss),
      echoReturnLossEnhancement(other.echoReturnLossEnhancement),
      echoDelayMS(other.echoDelayMS),
      residualEchoLikelihood(other.residualEchoLikelihood),
      residualEchoLikelihoodRecentMax(other.residualEchoLikelihoodRecentMax),
      dlnoise_process_ms(other.dlnoise_process_ms),
      dlnoise_process_ms_max(other.dlnoise_process_ms_max),
      dlnoise_overpro_rate(other.dlnoise_overpro_rate),
      dlnoise_model_ver(other.dlnoise_model_ver),
      dlnoise_process_enabled(other.dlnoise_process_enabled),
      aec_process_mode(other.aec_process_mode),
      apm_process_ms(other.apm_process_ms),
      ana_encode_speed(other.ana_encode_speed),
      totalSamplesReceived(other.totalSamplesReceived),
      totalSamplesDuration(other.totalSamplesDuration),
      concealedSamples(other.concealedSamples),
      silentConcealedSamples(other.silentConcealedSamples),
      concealmentEvents(other.concealmentEvents),
      insertedSamplesForDeceleration(other.insertedSamplesForDeceleration),
      removedSamplesForAcceleration(other.removedSamplesForAcceleration),
      neteqVersion(other.neteqVersion),
      currentBufferSizeMs(other.currentBufferSizeMs),
      preferredBufferSizeMs(other.preferredBufferSizeMs),
      jitterPeaksFound(other.jitterPeaksFound),
      packetLossRate(other.packetLossRate),
      expandRate(other.expandRate),
      inBandFecReceivedNb(other.inBandFecReceivedNb),
      inBandFecDiscardedNb(other.inBandFecDiscardedNb),
      dredReceivedNb(other.dredReceivedNb),
      dredDiscardedNb(other.dredDiscardedNb),
      inBandFecDecodeRate(other.inBandFecDecodeRate),
      inBandFecDiscardRate(other.inBandFecDiscardRate),
      dredDecodeRate(other.dredDecodeRate),
      dredDiscardRate(other.dredDiscardRate),
      speechExpandRate(other.speechExpandRate),
      preemptiveRate(other.preemptiveRate),
      accelerateRate(other.accelerateRate),
      framerateDecoded(other.framerateDecoded),
      framerateRendered(other.framerateRendered),
      jitterBufferFlushes(other.jitterBufferFlushes),
      delayedPacketOutageSamples(other.delayedPacketOutageSamples),
      relativePacketArrivalDelay(other.relativePacketArrivalDelay),
      interruptionCount(other.interruptionCount),
      totalInterruptionDuration(other.totalInterruptionDuration),
      freezeCount(other.freezeCount),
      pauseCount(other.pauseCount),
      totalFreezesDuration(other.totalFreezesDuration),
      totalPausesDuration(other.totalPausesDuration),
      totalFramesDuration(other.totalFramesDuration),
      sumOfSquaredFramesDuration(other.sumOfSquaredFramesDuration) {
  IndexOwnMembers();
}

// Clones as an RTCMediaStreamTrackStats, so all 72 members and the track type carry over to the
// new object.
std::unique_ptr<RTCStats> RTCMediaStreamTrackStats::Copy() const { return std::make_unique<RTCMediaStreamTrackStats>(*this); }

const char* RTCMediaStreamTrackStats::Type() const { return kType; }

// Lists the base's members and then these 72, from trackIdentifier to sumOfSquaredFramesDuration.
// Members(0) calls RTCStats::Members(72).
std::vector<const RTCStatsMemberInterface*> RTCMediaStreamTrackStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&trackIdentifier, &mediaSourceId, &remoteSource, &ended, &detached, &kind, &jitterBufferDelay, &jitterBufferEmittedCount, &frameWidth, &frameHeight, &framesPerSecond, &framesSent, &hugeFramesSent, &framesReceived, &framesDecoded, &framesDropped, &framesCorrupted, &partialFramesLost, &fullFramesLost, &audioLevel, &captureAudioLevel, &totalAudioEnergy, &echoReturnLoss, &echoReturnLossEnhancement, &echoDelayMS, &residualEchoLikelihood, &residualEchoLikelihoodRecentMax, &dlnoise_process_ms, &dlnoise_process_ms_max, &dlnoise_overpro_rate, &dlnoise_model_ver, &dlnoise_process_enabled, &aec_process_mode, &apm_process_ms, &ana_encode_speed, &totalSamplesReceived, &totalSamplesDuration, &concealedSamples, &silentConcealedSamples, &concealmentEvents, &insertedSamplesForDeceleration, &removedSamplesForAcceleration, &neteqVersion, &currentBufferSizeMs, &preferredBufferSizeMs, &jitterPeaksFound, &packetLossRate, &expandRate, &inBandFecReceivedNb, &inBandFecDiscardedNb, &dredReceivedNb, &dredDiscardedNb, &inBandFecDecodeRate, &inBandFecDiscardRate, &dredDecodeRate, &dredDiscardRate, &speechExpandRate, &preemptiveRate, &accelerateRate, &framerateDecoded, &framerateRendered, &jitterBufferFlushes, &delayedPacketOutageSamples, &relativePacketArrivalDelay, &interruptionCount, &totalInterruptionDuration, &freezeCount, &pauseCount, &totalFreezesDuration, &totalPausesDuration, &totalFramesDuration, &sumOfSquaredFramesDuration};
  // 72 is the exact length of the own array on the previous line; the two must change together.
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 72);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the same 72 pointers in the order Members uses. A member inserted in only one of these
// two arrays makes the indexed set and the listed set disagree.
void RTCMediaStreamTrackStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&trackIdentifier, &mediaSourceId, &remoteSource, &ended, &detached, &kind, &jitterBufferDelay, &jitterBufferEmittedCount, &frameWidth, &frameHeight, &framesPerSecond, &framesSent, &hugeFramesSent, &framesReceived, &framesDecoded, &framesDropped, &framesCorrupted, &partialFramesLost, &fullFramesLost, &audioLevel, &captureAudioLevel, &totalAudioEnergy, &echoReturnLoss, &echoReturnLossEnhancement, &echoDelayMS, &residualEchoLikelihood, &residualEchoLikelihoodRecentMax, &dlnoise_process_ms, &dlnoise_process_ms_max, &dlnoise_overpro_rate, &dlnoise_model_ver, &dlnoise_process_enabled, &aec_process_mode, &apm_process_ms, &ana_encode_speed, &totalSamplesReceived, &totalSamplesDuration, &concealedSamples, &silentConcealedSamples, &concealmentEvents, &insertedSamplesForDeceleration, &removedSamplesForAcceleration, &neteqVersion, &currentBufferSizeMs, &preferredBufferSizeMs, &jitterPeaksFound, &packetLossRate, &expandRate, &inBandFecReceivedNb, &inBandFecDiscardedNb, &dredReceivedNb, &dredDiscardedNb, &inBandFecDecodeRate, &inBandFecDiscardRate, &dredDecodeRate, &dredDiscardRate, &speechExpandRate, &preemptiveRate, &accelerateRate, &framerateDecoded, &framerateRendered, &jitterBufferFlushes, &delayedPacketOutageSamples, &relativePacketArrivalDelay, &interruptionCount, &totalInterruptionDuration, &freezeCount, &pauseCount, &totalFreezesDuration, &totalPausesDuration, &totalFramesDuration, &sumOfSquaredFramesDuration};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the two peer-connection counters from their names and indexes them.
RTCPeerConnectionStats::RTCPeerConnectionStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      dataChannelsOpened("dataChannelsOpened"),
      dataChannelsClosed("dataChannelsClosed") {
  IndexOwnMembers();
}

// Copies both counters from other and re-indexes them for this object.
RTCPeerConnectionStats::RTCPeerConnectionStats(const RTCPeerConnectionStats& other)
    : RTCStats(other),
      dataChannelsOpened(other.dataChannelsOpened),
      dataChannelsClosed(other.dataChannelsClosed) {
  IndexOwnMembers();
}

// Clones as an RTCPeerConnectionStats.
std::unique_ptr<RTCStats> RTCPeerConnectionStats::Copy() const { return std::make_unique<RTCPeerConnectionStats>(*this); }

const char* RTCPeerConnectionStats::Type() const { return kType; }

// Members(0) calls RTCStats::Members(2) and then appends dataChannelsOpened and
// dataChannelsClosed.
std::vector<const RTCStatsMemberInterface*> RTCPeerConnectionStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&dataChannelsOpened, &dataChannelsClosed};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 2);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the two counters in listing order.
void RTCPeerConnectionStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&dataChannelsOpened, &dataChannelsClosed};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Shared base for the inbound and outbound RTP records. It builds its 17 members here, and its
// body indexes them before any subclass constructor body runs.
RTCRTPStreamStats::RTCRTPStreamStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      ssrc("ssrc"),
      associateStatsId("associateStatsId"),
      isRemote("isRemote"),
      mediaType("mediaType"),
      kind("kind"),
      trackId("trackId"),
      transportId("transportId"),
      codecId("codecId"),
      fec_type("fec_type"),
      firCount("firCount"),
      pliCount("pliCount"),
      nackCount("nackCount"),
      sliCount("sliCount"),
      qpSum("qpSum"),
      fractionLost("fractionLost"),
      jitter("jitter"),
      roundTripTime("roundTripTime") {
  // While this constructor runs, the object is still an RTCRTPStreamStats, so this call indexes
  // only these 17 members even when an inbound or outbound record is being built.
  IndexOwnMembers();
  // isRemote starts false on every RTP stream record built this way, and the inbound and outbound
  // constructors here leave it unchanged.
  isRemote = false;
}

// Copies the 17 shared members, including other's isRemote, and re-indexes them. The subclass copy
// constructors call this first and then index their own members.
RTCRTPStreamStats::RTCRTPStreamStats(const RTCRTPStreamStats& other)
    : RTCStats(other),
      ssrc(other.ssrc),
      associateStatsId(other.associateStatsId),
      isRemote(other.isRemote),
      mediaType(other.mediaType),
      kind(other.kind),
      trackId(other.trackId),
      transportId(other.transportId),
      codecId(other.codecId),
      fec_type(other.fec_type),
      firCount(other.firCount),
      pliCount(other.pliCount),
      nackCount(other.nackCount),
      sliCount(other.sliCount),
      qpSum(other.qpSum),
      fractionLost(other.fractionLost),
      jitter(other.jitter),
      roundTripTime(other.roundTripTime) {
  IndexOwnMembers();
}

// Clones as an RTCRTPStreamStats only. The inbound and outbound records each define their own Copy
// so that their extra members are not dropped.
std::unique_ptr<RTCStats> RTCRTPStreamStats::Copy() const { return std::make_unique<RTCRTPStreamStats>(*this); }

const char* RTCRTPStreamStats::Type() const { return kType; }

// Appends the 17 shared members after the base's. Subclasses call this with extra already
// increased by their own count and append their members afterwards.
std::vector<const RTCStatsMemberInterface*> RTCRTPStreamStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&ssrc, &associateStatsId, &isRemote, &mediaType, &kind, &trackId, &transportId, &codecId, &fec_type, &firCount, &pliCount, &nackCount, &sliCount, &qpSum, &fractionLost, &jitter, &roundTripTime};
  // Adds 17 to whatever the subclass passed. Starting from an inbound call, RTCStats::Members
  // therefore receives 77 + 17 = 94.
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 17);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the 17 shared members. This method belongs to this class, so subclass members are not
// included.
void RTCRTPStreamStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&ssrc, &associateStatsId, &isRemote, &mediaType, &kind, &trackId, &transportId, &codecId, &fec_type, &firCount, &pliCount, &nackCount, &sliCount, &qpSum, &fractionLost, &jitter, &roundTripTime};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// The RTCRTPStreamStats constructor runs first and indexes its 17 members; the 77 inbound members
// are then built from names, and the body indexes them. Indexing follows the same parent-first
// order as Members.
RTCInboundRTPStreamStats::RTCInboundRTPStreamStats(std::string id, int64_t timestamp_us)
    : RTCRTPStreamStats(std::move(id), timestamp_us),
      packetsReceived("packetsReceived"),
      fecPacketsReceived("fecPacketsReceived"),
      fecPacketsDiscarded("fecPacketsDiscarded"),
      bytesReceived("bytesReceived"),
      headerBytesReceived("headerBytesReceived"),
      packetsLost("packetsLost"),
      lastPacketReceivedTimestamp("lastPacketReceivedTimestamp"),
      lastPacketReceivedToNowMs("lastPacketReceivedToNowMs"),
      maxPacketReceivedIntervalMs("maxPacketReceivedIntervalMs"),
      packetsDiscarded("packetsDiscarded"),
      packetsRepaired("packetsRepaired"),
      burstPacketsLost("burstPacketsLost"),
      burstPacketsDiscarded("burstPacketsDiscarded"),
      burstLossCount("burstLossCount"),
      burstDiscardCount("burstDiscardCount"),
      burstLossRate("burstLossRate"),
      burstDiscardRate("burstDiscardRate"),
      gapLossRate("gapLossRate"),
      gapDiscardRate("gapDiscardRate"),
      framesDecoded("framesDecoded"),
      keyFramesDecoded("keyFramesDecoded"),
      totalDecodeTime("totalDecodeTime"),
      contentType("contentType"),
      decoderImplementation("decoderImplementation"),
      totalBitrate("totalBitrate"),
      mediaBitrate("mediaBitrate"),
      mediaFecBitrateBps("mediaFecBitrateBps"),
      mediaArqBitrateBps("mediaArqBitrateBps"),
      blockRatio("blockRatio"),
      blockRenderDurationMs("blockRenderDurationMs"),
      renderDurationMs("renderDurationMs"),
      blockRevisedMs("blockRevisedMs"),
      renderRtpLoss("renderRtpLoss"),
      blockInfo("blockInfo"),
      isRegisterProduce("isRegisterProduce"),
      block_ex_ratio("block_ex_ratio"),
      block_duration_ex_ms("block_duration_ex_ms"),
      render_duration_ex_ms("render_duration_ex_ms"),
      block_ex_threshold("block_ex_threshold"),
      remotePeerId("remotePeerId"),
      rtpExpected("rtpExpected"),
      jitterBufferDelayMs("jitterBufferDelayMs"),
      rtpLossBeforeRecover("rtpLossBeforeRecover"),
      rtpLossAfterRecover("rtpLossAfterRecover"),
      fecRecoverRatio("fecRecoverRatio"),
      rtxRecoverRatio("rtxRecoverRatio"),
      fecRedundancyRatio("fecRedundancyRatio"),
      rtxRedundancyRatio("rtxRedundancyRatio"),
      rtxEffectiveRatio("rtxEffectiveRatio"),
      e2eDelay("e2eDelay"),
      encodeElapsed("encodeElapsed"),
      pacingElapsed("pacingElapsed"),
      serverTransformElapsed("serverTransformElapsed"),
      jitterBufferElapsed("jitterBufferElapsed"),
      decodeElapsed("decodeElapsed"),
      audioRenderAvgSampleInterval("audioRenderAvgSampleInterval"),
      neteqAvgUseMs("neteqAvgUseMs"),
      downLinkCostMs("downLinkCostMs"),
      jitterBufferAvgMs("jitterBufferAvgMs"),
      jitterAvgMs("jitterAvgMs"),
      rttAvgMs("rttAvgMs"),
      lossAvg("lossAvg"),
      audioLevelAvgDb("audioLevelAvgDb"),
      netWorkAvgFps("netWorkAvgFps"),
      decodeAvgFps("decodeAvgFps"),
      qpAvg("qpAvg"),
      renderAvgFps("renderAvgFps"),
      smoothRenderFps("smoothRenderFps"),
      smoothRenderCostMs("smoothRenderCostMs"),
      smoothRenderDropFrames("smoothRenderDropFrames"),
      videoPostProcessingCostMs("videoPostProcessingCostMs"),
      jbDecodableFrames("jbDecodableFrames"),
      rejectedFrames("rejectedFrames"),
      jbDroppedFrames("jbDroppedFrames"),
      decodeDroppedFrames("decodeDroppedFrames"),
      decodeFailedFrames("decodeFailedFrames"),
      masManagedStatus("masManagedStatus") {
  // Indexes only the 77 inbound members, because the parent constructor has already indexed its
  // 17.
  IndexOwnMembers();
}

// The parent copy constructor copies and indexes the 17 shared members, these initializers copy
// the 77 inbound ones, and the body indexes those 77 at this copy's addresses.
RTCInboundRTPStreamStats::RTCInboundRTPStreamStats(const RTCInboundRTPStreamStats& other)
    : RTCRTPStreamStats(other),
      packetsReceived(other.packetsReceived),
      fecPacketsReceived(other.fecPacketsReceived),
      fecPacketsDiscarded(other.fecPacketsDiscarded),
      bytesReceived(other.bytesReceived),
      headerBytesReceived(other.headerBytesReceived),
      packetsLost(other.packetsLost),
      lastPacketReceivedTimestamp(other.lastPacketReceivedTimestamp),
      lastPacketReceivedToNowMs(other.lastPacketReceivedToNowMs),
      maxPacketReceivedIntervalMs(other.maxPacketReceivedIntervalMs),
      packetsDiscarded(other.packetsDiscarded),
      packetsRepaired(other.packetsRepaired),
      burstPacketsLost(other.burstPacketsLost),
      burstPacketsDiscarded(other.burstPacketsDiscarded),
      burstLossCount(other.burstLossCount),
      burstDiscardCount(other.burstDiscardCount),
      burstLossRate(other.burstLossRate),
      burstDiscardRate(other.burstDiscardRate),
      gapLossRate(other.gapLossRate),
      gapDiscardRate(other.gapDiscardRate),
      framesDecoded(other.framesDecoded),
      keyFramesDecoded(other.keyFramesDecoded),
      totalDecodeTime(other.totalDecodeTime),
      contentType(other.contentType),
      decoderImplementation(other.decoderImplementation),
      totalBitrate(other.totalBitrate),
      mediaBitrate(other.mediaBitrate),
      mediaFecBitrateBps(other.mediaFecBitrateBps),
      mediaArqBitrateBps(other.mediaArqBitrateBps),
      blockRatio(other.blockRatio),
      blockRenderDurationMs(other.blockRenderDurationMs),
      renderDurationMs(other.renderDurationMs),
      blockRevisedMs(other.blockRevisedMs),
      renderRtpLoss(other.renderRtpLoss),
      blockInfo(other.blockInfo),
      isRegisterProduce(other.isRegisterProduce),
      block_ex_ratio(other.block_ex_ratio),
      block_duration_ex_ms(other.block_duration_ex_ms),
      render_duration_ex_ms(other.render_duration_ex_ms),
      block_ex_threshold(other.block_ex_threshold),
      remotePeerId(other.remotePeerId),
      rtpExpected(other.rtpExpected),
      jitterBufferDelayMs(other.jitterBufferDelayMs),
      rtpLossBeforeRecover(other.rtpLossBeforeRecover),
      rtpLossAfterRecover(other.rtpLossAfterRecover),
      fecRecoverRatio(other.fecRecoverRatio),
      rtxRecoverRatio(other.rtxRecoverRatio),
      fecRedundancyRatio(other.fecRedundancyRatio),
      rtxRedundancyRatio(other.rtxRedundancyRatio),
      rtxEffectiveRatio(other.rtxEffectiveRatio),
      e2eDelay(other.e2eDelay),
      encodeElapsed(other.encodeElapsed),
      pacingElapsed(other.pacingElapsed),
      serverTransformElapsed(other.serverTransformElapsed),
      jitterBufferElapsed(other.jitterBufferElapsed),
      decodeElapsed(other.decodeElapsed),
      audioRenderAvgSampleInterval(other.audioRenderAvgSampleInterval),
      neteqAvgUseMs(other.neteqAvgUseMs),
      downLinkCostMs(other.downLinkCostMs),
      jitterBufferAvgMs(other.jitterBufferAvgMs),
      jitterAvgMs(other.jitterAvgMs),
      rttAvgMs(other.rttAvgMs),
      lossAvg(other.lossAvg),
      audioLevelAvgDb(other.audioLevelAvgDb),
      netWorkAvgFps(other.netWorkAvgFps),
      decodeAvgFps(other.decodeAvgFps),
      qpAvg(other.qpAvg),
      renderAvgFps(other.renderAvgFps),
      smoothRenderFps(other.smoothRenderFps),
      smoothRenderCostMs(other.smoothRenderCostMs),
      smoothRenderDropFrames(other.smoothRenderDropFrames),
      videoPostProcessingCostMs(other.videoPostProcessingCostMs),
      jbDecodableFrames(other.jbDecodableFrames),
      rejectedFrames(other.rejectedFrames),
      jbDroppedFrames(other.jbDroppedFrames),
      decodeDroppedFrames(other.decodeDroppedFrames),
      decodeFailedFrames(other.decodeFailedFrames),
      masManagedStatus(other.masManagedStatus) {
  IndexOwnMembers();
}

// Clones as an RTCInboundRTPStreamStats, keeping all 17 + 77 members rather than only the RTP base
// part.
std::unique_ptr<RTCStats> RTCInboundRTPStreamStats::Copy() const { return std::make_unique<RTCInboundRTPStreamStats>(*this); }

const char* RTCInboundRTPStreamStats::Type() const { return kType; }

// Worked example: Members(0) calls RTCRTPStreamStats::Members(77), which calls
// RTCStats::Members(94). The result lists the base's members, then ssrc through roundTripTime,
// then packetsReceived through masManagedStatus.
std::vector<const RTCStatsMemberInterface*> RTCInboundRTPStreamStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&packetsReceived, &fecPacketsReceived, &fecPacketsDiscarded, &bytesReceived, &headerBytesReceived, &packetsLost, &lastPacketReceivedTimestamp, &lastPacketReceivedToNowMs, &maxPacketReceivedIntervalMs, &packetsDiscarded, &packetsRepaired, &burstPacketsLost, &burstPacketsDiscarded, &burstLossCount, &burstDiscardCount, &burstLossRate, &burstDiscardRate, &gapLossRate, &gapDiscardRate, &framesDecoded, &keyFramesDecoded, &totalDecodeTime, &contentType, &decoderImplementation, &totalBitrate, &mediaBitrate, &mediaFecBitrateBps, &mediaArqBitrateBps, &blockRatio, &blockRenderDurationMs, &renderDurationMs, &blockRevisedMs, &renderRtpLoss, &blockInfo, &isRegisterProduce, &block_ex_ratio, &block_duration_ex_ms, &render_duration_ex_ms, &block_ex_threshold, &remotePeerId, &rtpExpected, &jitterBufferDelayMs, &rtpLossBeforeRecover, &rtpLossAfterRecover, &fecRecoverRatio, &rtxRecoverRatio, &fecRedundancyRatio, &rtxRedundancyRatio, &rtxEffectiveRatio, &e2eDelay, &encodeElapsed, &pacingElapsed, &serverTransformElapsed, &jitterBufferElapsed, &decodeElapsed, &audioRenderAvgSampleInterval, &neteqAvgUseMs, &downLinkCostMs, &jitterBufferAvgMs, &jitterAvgMs, &rttAvgMs, &lossAvg, &audioLevelAvgDb, &netWorkAvgFps, &decodeAvgFps, &qpAvg, &renderAvgFps, &smoothRenderFps, &smoothRenderCostMs, &smoothRenderDropFrames, &videoPostProcessingCostMs, &jbDecodableFrames, &rejectedFrames, &jbDroppedFrames, &decodeDroppedFrames, &decodeFailedFrames, &masManagedStatus};
  // Calls the direct parent, not RTCStats. Skipping a level would leave its 17 members out of the
  // list.
  std::vector<const RTCStatsMemberInterface*> members = RTCRTPStreamStats::Members(extra + 77);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes only the 77 inbound members, in the same order as Members. The parent's 17 are indexed
// by the parent's own IndexOwnMembers.
void RTCInboundRTPStreamStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&packetsReceived, &fecPacketsReceived, &fecPacketsDiscarded, &bytesReceived, &headerBytesReceived, &packetsLost, &lastPacketReceivedTimestamp, &lastPacketReceivedToNowMs, &maxPacketReceivedIntervalMs, &packetsDiscarded, &packetsRepaired, &burstPacketsLost, &burstPacketsDiscarded, &burstLossCount, &burstDiscardCount, &burstLossRate, &burstDiscardRate, &gapLossRate, &gapDiscardRate, &framesDecoded, &keyFramesDecoded, &totalDecodeTime, &contentType, &decoderImplementation, &totalBitrate, &mediaBitrate, &mediaFecBitrateBps, &mediaArqBitrateBps, &blockRatio, &blockRenderDurationMs, &renderDurationMs, &blockRevisedMs, &renderRtpLoss, &blockInfo, &isRegisterProduce, &block_ex_ratio, &block_duration_ex_ms, &render_duration_ex_ms, &block_ex_threshold, &remotePeerId, &rtpExpected, &jitterBufferDelayMs, &rtpLossBeforeRecover, &rtpLossAfterRecover, &fecRecoverRatio, &rtxRecoverRatio, &fecRedundancyRatio, &rtxRedundancyRatio, &rtxEffectiveRatio, &e2eDelay, &encodeElapsed, &pacingElapsed, &serverTransformElapsed, &jitterBufferElapsed, &decodeElapsed, &audioRenderAvgSampleInterval, &neteqAvgUseMs, &downLinkCostMs, &jitterBufferAvgMs, &jitterAvgMs, &rttAvgMs, &lossAvg, &audioLevelAvgDb, &netWorkAvgFps, &decodeAvgFps, &qpAvg, &renderAvgFps, &smoothRenderFps, &smoothRenderCostMs, &smoothRenderDropFrames, &videoPostProcessingCostMs, &jbDecodableFrames, &rejectedFrames, &jbDroppedFrames, &decodeDroppedFrames, &decodeFailedFrames, &masManagedStatus};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// The parent constructor indexes the 17 shared members first; then the 49 outbound members are
// built from names and indexed in the body.
RTCOutboundRTPStreamStats::RTCOutboundRTPStreamStats(std::string id, int64_t timestamp_us)
    : RTCRTPStreamStats(std::move(id), timestamp_us),
      mediaSourceId("mediaSourceId"),
      packetsSent("packetsSent"),
      retransmittedPacketsSent("retransmittedPacketsSent"),
      bytesSent("bytesSent"),
      headerBytesSent("headerBytesSent"),
      retransmittedBytesSent("retransmittedBytesSent"),
      targetBitrate("targetBitrate"),
      framesEncoded("framesEncoded"),
      keyFramesEncoded("keyFramesEncoded"),
      framesPerSecond("framesPerSecond"),
      qpAvg("qpAvg"),
      videoFrameWidth("videoFrameWidth"),
      videoFrameHeight("videoFrameHeight"),
      encodeUsage("encodeUsage"),
      fpsDropByCapture("fpsDropByCapture"),
      fpsDropByEncoderQue("fpsDropByEncoderQue"),
      fpsDropByEncoder("fpsDropByEncoder"),
      fpsDropByRateLimiter("fpsDropByRateLimiter"),
      videoPreProcessingCostMs("videoPreProcessingCostMs"),
      totalEncodeTime("totalEncodeTime"),
      totalEncodedBytesTarget("totalEncodedBytesTarget"),
      totalPacketSendDelay("totalPacketSendDelay"),
      qualityLimitationReason("qualityLimitationReason"),
      qualityLimitationResolutionChanges("qualityLimitationResolutionChanges"),
      contentType("contentType"),
      encoderImplementation("encoderImplementation"),
      targetMediaBitrate("targetMediaBitrate"),
      feedbackMinBitrate("feedbackMinBitrate"),
      feedbackMaxBitrate("feedbackMaxBitrate"),
      mediaBitrate("mediaBitrate"),
      sourceBitrateBps("sourceBitrateBps"),
      fecRedundancyRatio("fecRedundancyRatio"),
      rtxRedundancyRatio("rtxRedundancyRatio"),
      jitterAvgMs("jitterAvgMs"),
      rttAvgMs("rttAvgMs"),
      lossAvg("lossAvg"),
      encodeAvgFps("encodeAvgFps"),
      audioLevelAvgDb("audioLevelAvgDb"),
      mediaAvgBitrateBps("mediaAvgBitrateBps"),
      upLinkCostMs("upLinkCostMs"),
      encodeElapsed("encodeElapsed"),
      pacingElapsed("pacingElapsed"),
      sendPktCostMsAvg("sendPktCostMsAvg"),
      sendPktCostMsMax("sendPktCostMsMax"),
      mediaSetEncoderBitrateBps("mediaSetEncoderBitrateBps"),
      mediaSentBitrateBps("mediaSentBitrateBps"),
      mediaFecBitrateBps("mediaFecBitrateBps"),
      mediaArqBitrateBps("mediaArqBitrateBps"),
      mediaTotalSentBitrateBps("mediaTotalSentBitrateBps") {
  // Only the 49 outbound members are indexed here; the parent handled its own during its
  // constructor.
  IndexOwnMembers();
}

// Chains to the RTCRTPStreamStats copy constructor for the shared part, copies the 49 outbound
// members, and then indexes those 49 at their new addresses.
RTCOutboundRTPStreamStats::RTCOutboundRTPStreamStats(const RTCOutboundRTPStreamStats& other)
    : RTCRTPStreamStats(other),
      mediaSourceId(other.mediaSourceId),
      packetsSent(other.packetsSent),
      retransmittedPacketsSent(other.retransmittedPacketsSent),
      bytesSent(other.bytesSent),
      headerBytesSent(other.headerBytesSent),
      retransmittedBytesSent(other.retransmittedBytesSent),
      targetBitrate(other.targetBitrate),
      framesEncoded(other.framesEncoded),
      keyFramesEncoded(other.keyFramesEncoded),
      framesPerSecond(other.framesPerSecond),
      qpAvg(other.qpAvg),
      videoFrameWidth(other.videoFrameWidth),
      videoFrameHeight(other.videoFrameHeight),
      encodeUsage(other.encodeUsage),
      fpsDropByCapture(other.fpsDropByCapture),
      fpsDropByEncoderQue(other.fpsDropByEncoderQue),
      fpsDropByEncoder(other.fpsDropByEncoder),
      fpsDropByRateLimiter(other.fpsDropByRateLimiter),
      videoPreProcessingCostMs(other.videoPreProcessingCostMs),
      totalEncodeTime(other.totalEncodeTime),
      totalEncodedBytesTarget(other.totalEncodedBytesTarget),
      totalPacketSendDelay(other.totalPacketSendDelay),
      qualityLimitationReason(other.qualityLimitationReason),
      qualityLimitationResolutionChanges(other.qualityLimitationResolutionChanges),
      contentType(other.contentType),
      encoderImplementation(other.encoderImplementation),
      targetMediaBitrate(other.targetMediaBitrate),
      feedbackMinBitrate(other.feedbackMinBitrate),
      feedbackMaxBitrate(other.feedbackMaxBitrate),
      mediaBitrate(other.mediaBitrate),
      sourceBitrateBps(other.sourceBitrateBps),
      fecRedundancyRatio(other.fecRedundancyRatio),
      rtxRedundancyRatio(other.rtxRedundancyRatio),
      jitterAvgMs(other.jitterAvgMs),
      rttAvgMs(other.rttAvgMs),
      lossAvg(other.lossAvg),
      encodeAvgFps(other.encodeAvgFps),
      audioLevelAvgDb(other.audioLevelAvgDb),
      mediaAvgBitrateBps(other.mediaAvgBitrateBps),
      upLinkCostMs(other.upLinkCostMs),
      encodeElapsed(other.encodeElapsed),
      pacingElapsed(other.pacingElapsed),
      sendPktCostMsAvg(other.sendPktCostMsAvg),
      sendPktCostMsMax(other.sendPktCostMsMax),
      mediaSetEncoderBitrateBps(other.mediaSetEncoderBitrateBps),
      mediaSentBitrateBps(other.mediaSentBitrateBps),
      mediaFecBitrateBps(other.mediaFecBitrateBps),
      mediaArqBitrateBps(other.mediaArqBitrateBps),
      mediaTotalSentBitrateBps(other.mediaTotalSentBitrateBps) {
  IndexOwnMembers();
}

// Clones as an RTCOutboundRTPStreamStats, so the outbound members survive a copy taken through an
// RTCStats pointer.
std::unique_ptr<RTCStats> RTCOutboundRTPStreamStats::Copy() const { return std::make_unique<RTCOutboundRTPStreamStats>(*this); }

const char* RTCOutboundRTPStreamStats::Type() const { return kType; }

// Worked example: Members(0) calls RTCRTPStreamStats::Members(49), which calls
// RTCStats::Members(66). The result ends with the 49 outbound members, from mediaSourceId to
// mediaTotalSentBitrateBps.
std::vector<const RTCStatsMemberInterface*> RTCOutboundRTPStreamStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&mediaSourceId, &packetsSent, &retransmittedPacketsSent, &bytesSent, &headerBytesSent, &retransmittedBytesSent, &targetBitrate, &framesEncoded, &keyFramesEncoded, &framesPerSecond, &qpAvg, &videoFrameWidth, &videoFrameHeight, &encodeUsage, &fpsDropByCapture, &fpsDropByEncoderQue, &fpsDropByEncoder, &fpsDropByRateLimiter, &videoPreProcessingCostMs, &totalEncodeTime, &totalEncodedBytesTarget, &totalPacketSendDelay, &qualityLimitationReason, &qualityLimitationResolutionChanges, &contentType, &encoderImplementation, &targetMediaBitrate, &feedbackMinBitrate, &feedbackMaxBitrate, &mediaBitrate, &sourceBitrateBps, &fecRedundancyRatio, &rtxRedundancyRatio, &jitterAvgMs, &rttAvgMs, &lossAvg, &encodeAvgFps, &audioLevelAvgDb, &mediaAvgBitrateBps, &upLinkCostMs, &encodeElapsed, &pacingElapsed, &sendPktCostMsAvg, &sendPktCostMsMax, &mediaSetEncoderBitrateBps, &mediaSentBitrateBps, &mediaFecBitrateBps, &mediaArqBitrateBps, &mediaTotalSentBitrateBps};
  // 49 is the outbound array's length. The parent then adds its 17 before reaching RTCStats.
  std::vector<const RTCStatsMemberInterface*> members = RTCRTPStreamStats::Members(extra + 49);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the 49 outbound members only, in listing order.
void RTCOutboundRTPStreamStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&mediaSourceId, &packetsSent, &retransmittedPacketsSent, &bytesSent, &headerBytesSent, &retransmittedBytesSent, &targetBitrate, &framesEncoded, &keyFramesEncoded, &framesPerSecond, &qpAvg, &videoFrameWidth, &videoFrameHeight, &encodeUsage, &fpsDropByCapture, &fpsDropByEncoderQue, &fpsDropByEncoder, &fpsDropByRateLimiter, &videoPreProcessingCostMs, &totalEncodeTime, &totalEncodedBytesTarget, &totalPacketSendDelay, &qualityLimitationReason, &qualityLimitationResolutionChanges, &contentType, &encoderImplementation, &targetMediaBitrate, &feedbackMinBitrate, &feedbackMaxBitrate, &mediaBitrate, &sourceBitrateBps, &fecRedundancyRatio, &rtxRedundancyRatio, &jitterAvgMs, &rttAvgMs, &lossAvg, &encodeAvgFps, &audioLevelAvgDb, &mediaAvgBitrateBps, &upLinkCostMs, &encodeElapsed, &pacingElapsed, &sendPktCostMsAvg, &sendPktCostMsMax, &mediaSetEncoderBitrateBps, &mediaSentBitrateBps, &mediaFecBitrateBps, &mediaArqBitrateBps, &mediaTotalSentBitrateBps};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Derives from RTCStats directly, not from RTCRTPStreamStats. Its ssrc, kind, transportId,
// codecId, jitter, roundTripTime and fractionLost are therefore its own nine fields, with no
// isRemote flag.
RTCRemoteInboundRtpStreamStats::RTCRemoteInboundRtpStreamStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      ssrc("ssrc"),
      kind("kind"),
      transportId("transportId"),
      codecId("codecId"),
      packetsLost("packetsLost"),
      jitter("jitter"),
      localId("localId"),
      roundTripTime("roundTripTime"),
      fractionLost("fractionLost") {
  IndexOwnMembers();
}

// Copies the nine fields from other and re-indexes them at this object's addresses.
RTCRemoteInboundRtpStreamStats::RTCRemoteInboundRtpStreamStats(const RTCRemoteInboundRtpStreamStats& other)
    : RTCStats(other),
      ssrc(other.ssrc),
      kind(other.kind),
      transportId(other.transportId),
      codecId(other.codecId),
      packetsLost(other.packetsLost),
      jitter(other.jitter),
      localId(other.localId),
      roundTripTime(other.roundTripTime),
      fractionLost(other.fractionLost) {
  IndexOwnMembers();
}

// Clones as an RTCRemoteInboundRtpStreamStats.
std::unique_ptr<RTCStats> RTCRemoteInboundRtpStreamStats::Copy() const { return std::make_unique<RTCRemoteInboundRtpStreamStats>(*this); }

const char* RTCRemoteInboundRtpStreamStats::Type() const { return kType; }

// Members(0) calls RTCStats::Members(9) and then appends the nine fields from ssrc to
// fractionLost.
std::vector<const RTCStatsMemberInterface*> RTCRemoteInboundRtpStreamStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&ssrc, &kind, &transportId, &codecId, &packetsLost, &jitter, &localId, &roundTripTime, &fractionLost};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 9);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the same nine fields in the order Members lists them.
void RTCRemoteInboundRtpStreamStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&ssrc, &kind, &transportId, &codecId, &packetsLost, &jitter, &localId, &roundTripTime, &fractionLost};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Base for the audio and video source records. It builds and indexes trackIdentifier and kind
// before any subclass constructor body runs.
RTCMediaSourceStats::RTCMediaSourceStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      trackIdentifier("trackIdentifier"),
      kind("kind") {
  IndexOwnMembers();
}

// Copies and re-indexes the two shared source members. The audio and video copy constructors chain
// here first.
RTCMediaSourceStats::RTCMediaSourceStats(const RTCMediaSourceStats& other)
    : RTCStats(other),
      trackIdentifier(other.trackIdentifier),
      kind(other.kind) {
  IndexOwnMembers();
}

// Clones as a plain RTCMediaSourceStats. The audio and video subclasses define their own Copy to
// keep their extra members.
std::unique_ptr<RTCStats> RTCMediaSourceStats::Copy() const { return std::make_unique<RTCMediaSourceStats>(*this); }

const char* RTCMediaSourceStats::Type() const { return kType; }

// Adds its 2 to extra before calling RTCStats. From an audio call starting at 0, the base receives
// 3 + 2 = 5.
std::vector<const RTCStatsMemberInterface*> RTCMediaSourceStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&trackIdentifier, &kind};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 2);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes only trackIdentifier and kind, even while a subclass is being constructed.
void RTCMediaSourceStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&trackIdentifier, &kind};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// The parent constructor indexes trackIdentifier and kind; then the three audio members are built
// from names and indexed here.
RTCAudioSourceStats::RTCAudioSourceStats(std::string id, int64_t timestamp_us)
    : RTCMediaSourceStats(std::move(id), timestamp_us),
      audioLevel("audioLevel"),
      totalAudioEnergy("totalAudioEnergy"),
      totalSamplesDuration("totalSamplesDuration") {
  IndexOwnMembers();
}

// The parent copy constructor handles the two shared members; this one copies and indexes the
// three audio members.
RTCAudioSourceStats::RTCAudioSourceStats(const RTCAudioSourceStats& other)
    : RTCMediaSourceStats(other),
      audioLevel(other.audioLevel),
      totalAudioEnergy(other.totalAudioEnergy),
      totalSamplesDuration(other.totalSamplesDuration) {
  IndexOwnMembers();
}

// Clones as an RTCAudioSourceStats, so all 2 + 3 members carry over.
std::unique_ptr<RTCStats> RTCAudioSourceStats::Copy() const { return std::make_unique<RTCAudioSourceStats>(*this); }

const char* RTCAudioSourceStats::Type() const { return kType; }

// Worked example: Members(0) calls RTCMediaSourceStats::Members(3), which calls
// RTCStats::Members(5). The result ends with trackIdentifier, kind, audioLevel, totalAudioEnergy
// and totalSamplesDuration.
std::vector<const RTCStatsMemberInterface*> RTCAudioSourceStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&audioLevel, &totalAudioEnergy, &totalSamplesDuration};
  std::vector<const RTCStatsMemberInterface*> members = RTCMediaSourceStats::Members(extra + 3);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes only the three audio members. The parent's two were indexed in the parent constructor.
void RTCAudioSourceStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&audioLevel, &totalAudioEnergy, &totalSamplesDuration};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// After the parent indexes its two members, the four video members are built from names and
// indexed here.
RTCVideoSourceStats::RTCVideoSourceStats(std::string id, int64_t timestamp_us)
    : RTCMediaSourceStats(std::move(id), timestamp_us),
      width("width"),
      height("height"),
      frames("frames"),
      framesPerSecond("framesPerSecond") {
  IndexOwnMembers();
}

// Chains to the RTCMediaSourceStats copy constructor, copies width, height, frames and
// framesPerSecond, and then indexes those four.
RTCVideoSourceStats::RTCVideoSourceStats(const RTCVideoSourceStats& other)
    : RTCMediaSourceStats(other),
      width(other.width),
      height(other.height),
      frames(other.frames),
      framesPerSecond(other.framesPerSecond) {
  IndexOwnMembers();
}

// Clones as an RTCVideoSourceStats.
std::unique_ptr<RTCStats> RTCVideoSourceStats::Copy() const { return std::make_unique<RTCVideoSourceStats>(*this); }

const char* RTCVideoSourceStats::Type() const { return kType; }

// Members(0) calls RTCMediaSourceStats::Members(4), which calls RTCStats::Members(6). The four
// video members come last.
std::vector<const RTCStatsMemberInterface*> RTCVideoSourceStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&width, &height, &frames, &framesPerSecond};
  std::vector<const RTCStatsMemberInterface*> members = RTCMediaSourceStats::Members(extra + 4);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the four video members in listing order.
void RTCVideoSourceStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&width, &height, &frames, &framesPerSecond};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the 24 transport members, covering byte and packet counts, ids of related records, and
// bandwidth, loss and round-trip fields, from names only, then indexes them.
RTCTransportStats::RTCTransportStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      bytesSent("bytesSent"),
      bytesReceived("bytesReceived"),
      packetsSent("packetsSent"),
      discardedPacketsSent("discardedPacketsSent"),
      rtcpTransportStatsId("rtcpTransportStatsId"),
      dtlsState("dtlsState"),
      selectedCandidatePairId("selectedCandidatePairId"),
      localCertificateId("localCertificateId"),
      remoteCertificateId("remoteCertificateId"),
      selectedCandidatePairChanges("selectedCandidatePairChanges"),
      transportEstimateBandwidth("transportEstimateBandwidth"),
      transportDelayBandwidth("transportDelayBandwidth"),
      transportLossBandwidth("transportLossBandwidth"),
      transportCcLoss("transportCcLoss"),
      transportCcRtt("transportCcRtt"),
      transportSendBps("transportSendBps"),
      transportRecvBps("transportRecvBps"),
      transportRecvExpected("transportRecvExpected"),
      transportRecvLoss("transportRecvLoss"),
      transportSendExpected("transportSendExpected"),
      transportSendLoss("transportSendLoss"),
      roundTripTime("roundTripTime"),
      totalSentBitrate("totalSentBitrate"),
      paddingBitrate("paddingBitrate") {
  IndexOwnMembers();
}

// Copies all 24 transport members and re-indexes them at this copy's addresses.
RTCTransportStats::RTCTransportStats(const RTCTransportStats& other)
    : RTCStats(other),
      bytesSent(other.bytesSent),
      bytesReceived(other.bytesReceived),
      packetsSent(other.packetsSent),
      discardedPacketsSent(other.discardedPacketsSent),
      rtcpTransportStatsId(other.rtcpTransportStatsId),
      dtlsState(other.dtlsState),
      selectedCandidatePairId(other.selectedCandidatePairId),
      localCertificateId(other.localCertificateId),
      remoteCertificateId(other.remoteCertificateId),
      selectedCandidatePairChanges(other.selectedCandidatePairChanges),
      transportEstimateBandwidth(other.transportEstimateBandwidth),
      transportDelayBandwidth(other.transportDelayBandwidth),
      transportLossBandwidth(other.transportLossBandwidth),
      transportCcLoss(other.transportCcLoss),
      transportCcRtt(other.transportCcRtt),
      transportSendBps(other.transportSendBps),
      transportRecvBps(other.transportRecvBps),
      transportRecvExpected(other.transportRecvExpected),
      transportRecvLoss(other.transportRecvLoss),
      transportSendExpected(other.transportSendExpected),
      transportSendLoss(other.transportSendLoss),
      roundTripTime(other.roundTripTime),
      totalSentBitrate(other.totalSentBitrate),
      paddingBitrate(other.paddingBitrate) {
  IndexOwnMembers();
}

// Clones as an RTCTransportStats.
std::unique_ptr<RTCStats> RTCTransportStats::Copy() const { return std::make_unique<RTCTransportStats>(*this); }

const char* RTCTransportStats::Type() const { return kType; }

// Members(0) calls RTCStats::Members(24) and then appends bytesSent through paddingBitrate.
std::vector<const RTCStatsMemberInterface*> RTCTransportStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&bytesSent, &bytesReceived, &packetsSent, &discardedPacketsSent, &rtcpTransportStatsId, &dtlsState, &selectedCandidatePairId, &localCertificateId, &remoteCertificateId, &selectedCandidatePairChanges, &transportEstimateBandwidth, &transportDelayBandwidth, &transportLossBandwidth, &transportCcLoss, &transportCcRtt, &transportSendBps, &transportRecvBps, &transportRecvExpected, &transportRecvLoss, &transportSendExpected, &transportSendLoss, &roundTripTime, &totalSentBitrate, &paddingBitrate};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 24);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the same 24 members that Members lists, in the same order.
void RTCTransportStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&bytesSent, &bytesReceived, &packetsSent, &discardedPacketsSent, &rtcpTransportStatsId, &dtlsState, &selectedCandidatePairId, &localCertificateId, &remoteCertificateId, &selectedCandidatePairChanges, &transportEstimateBandwidth, &transportDelayBandwidth, &transportLossBandwidth, &transportCcLoss, &transportCcRtt, &transportSendBps, &transportRecvBps, &transportRecvExpected, &transportRecvLoss, &transportSendExpected, &transportSendLoss, &roundTripTime, &totalSentBitrate, &paddingBitrate};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

// Builds the eight audio/video sync members, from peerId to avExtraVideoDelayMs, from their names
// and indexes them.
RTCAVSyncStats::RTCAVSyncStats(std::string id, int64_t timestamp_us)
    : RTCStats(std::move(id), timestamp_us),
      peerId("peerId"),
      audioSsrc("audioSsrc"),
      videoSsrc("videoSsrc"),
      audioTimeStamp("audioTimeStamp"),
      videoTimeStamp("videoTimeStamp"),
      avSyncDifference("avSyncDifference"),
      avExtraAudioDelayMs("avExtraAudioDelayMs"),
      avExtraVideoDelayMs("avExtraVideoDelayMs") {
  IndexOwnMembers();
}

// Copies the eight sync members from other and re-indexes them for this object.
RTCAVSyncStats::RTCAVSyncStats(const RTCAVSyncStats& other)
    : RTCStats(other),
      peerId(other.peerId),
      audioSsrc(other.audioSsrc),
      videoSsrc(other.videoSsrc),
      audioTimeStamp(other.audioTimeStamp),
      videoTimeStamp(other.videoTimeStamp),
      avSyncDifference(other.avSyncDifference),
      avExtraAudioDelayMs(other.avExtraAudioDelayMs),
      avExtraVideoDelayMs(other.avExtraVideoDelayMs) {
  IndexOwnMembers();
}

// Clones as an RTCAVSyncStats.
std::unique_ptr<RTCStats> RTCAVSyncStats::Copy() const { return std::make_unique<RTCAVSyncStats>(*this); }

const char* RTCAVSyncStats::Type() const { return kType; }

// Members(0) calls RTCStats::Members(8) and then appends the eight sync members.
std::vector<const RTCStatsMemberInterface*> RTCAVSyncStats::Members(size_t extra) const {
  const RTCStatsMemberInterface* own[] = {&peerId, &audioSsrc, &videoSsrc, &audioTimeStamp, &videoTimeStamp, &avSyncDifference, &avExtraAudioDelayMs, &avExtraVideoDelayMs};
  std::vector<const RTCStatsMemberInterface*> members = RTCStats::Members(extra + 8);
  members.insert(members.end(), std::begin(own), std::end(own));
  return members;
}

// Indexes the eight sync members in the order Members lists them.
void RTCAVSyncStats::IndexOwnMembers() {
  const RTCStatsMemberInterface* own[] = {&peerId, &audioSsrc, &videoSsrc, &audioTimeStamp, &videoTimeStamp, &avSyncDifference, &avExtraAudioDelayMs, &avExtraVideoDelayMs};
  for (const RTCStatsMemberInterface* member : own) IndexMember(member);
}

}  // namespace vrtc
