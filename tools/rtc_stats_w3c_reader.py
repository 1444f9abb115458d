#!/usr/bin/python3
"""Reads standard statistics reports as a browser-side application would.

Written from the W3C statistics identifiers recommendation: the
RTCStatsType values, each dictionary's members with their WebIDL types (the
current ones and those of the obsolete "stream" and "track" dictionaries and
the older RTP-stream members) and the enumerations. Members the W3C does not
define must be among the system's own extensions of that type (SYSTEM below),
and the system's "avsync" type is the only type the W3C does not list.

Usage: rtc_stats_w3c_reader.py FILE, FILE holding one report's JSON text per
line (empty lines are empty reports). Prints one line per fault and exits 1 if
there was any; else prints a summary and exits 0.

Known, listed differences: timestamps are microseconds since the epoch (the
W3C says milliseconds), 64-bit integers print with six significant digits.
"""

import json
import sys

# WebIDL types: u unsigned integer, i integer, d double, s DOMString,
# b boolean, S sequence<DOMString>; an enumeration is a tuple of its values.
U, I, D, S, B, SEQ = "u", "i", "d", "s", "b", "S"

DATA_CHANNEL_STATE = ("connecting", "open", "closing", "closed")
PAIR_STATE = ("frozen", "waiting", "in-progress", "failed", "succeeded")
CANDIDATE_TYPE = ("host", "srflx", "prflx", "relay")
DTLS_STATE = ("new", "connecting", "connected", "closed", "failed")
QUALITY_LIMITATION = ("none", "cpu", "bandwidth", "other")
NETWORK_TYPE = ("bluetooth", "cellular", "ethernet", "wifi", "wimax", "vpn", "unknown")
KIND = ("audio", "video")
RELAY_PROTOCOL = ("udp", "tcp", "tls")

RTP = {"ssrc": U, "kind": KIND, "transportId": S, "codecId": S,
       # RTCRTPStreamStats of the older drafts
       "mediaType": KIND, "trackId": S, "isRemote": B, "associateStatsId": S,
       "firCount": U, "pliCount": U, "nackCount": U, "sliCount": U, "qpSum": U}
RECEIVED = dict(RTP, packetsReceived=U, packetsLost=I, jitter=D, packetsDiscarded=U, packetsRepaired=U,
                burstPacketsLost=U, burstPacketsDiscarded=U, burstLossCount=U, burstDiscardCount=U,
                burstLossRate=D, burstDiscardRate=D, gapLossRate=D, gapDiscardRate=D, framesDropped=U,
                partialFramesLost=U, fullFramesLost=U, fractionLost=D, roundTripTime=D)
SENT = dict(RTP, packetsSent=U, bytesSent=U, fractionLost=D, roundTripTime=D)

W3C = {
    "codec": {"payloadType": U, "transportId": S, "mimeType": S, "clockRate": U, "channels": U,
              "sdpFmtpLine": S, "codecType": ("encode", "decode")},
    "inbound-rtp": dict(RECEIVED, trackIdentifier=S, mid=S, remoteId=S, framesDecoded=U, keyFramesDecoded=U,
                        framesRendered=U, frameWidth=U, frameHeight=U, framesPerSecond=D, totalDecodeTime=D,
                        totalInterFrameDelay=D, totalSquaredInterFrameDelay=D, pauseCount=U,
                        totalPausesDuration=D, freezeCount=U, totalFreezesDuration=D,
                        lastPacketReceivedTimestamp=D, headerBytesReceived=U, fecBytesReceived=U,
                        fecPacketsReceived=U, fecPacketsDiscarded=U, bytesReceived=U, totalProcessingDelay=D,
                        estimatedPlayoutTimestamp=D, jitterBufferDelay=D, jitterBufferTargetDelay=D,
                        jitterBufferEmittedCount=U, jitterBufferMinimumDelay=D, totalSamplesReceived=U,
                        concealedSamples=U, silentConcealedSamples=U, concealmentEvents=U,
                        insertedSamplesForDeceleration=U, removedSamplesForAcceleration=U, audioLevel=D,
                        totalAudioEnergy=D, totalSamplesDuration=D, framesReceived=U, decoderImplementation=S,
                        playoutId=S, powerEfficientDecoder=B, framesAssembledFromMultiplePackets=U,
                        totalAssemblyTime=D, retransmittedPacketsReceived=U, retransmittedBytesReceived=U,
                        rtxSsrc=U, fecSsrc=U, contentType=S, averageRtcpInterval=D),
    "outbound-rtp": dict(SENT, mid=S, mediaSourceId=S, remoteId=S, rid=S, headerBytesSent=U,
                         retransmittedPacketsSent=U, retransmittedBytesSent=U, rtxSsrc=U, targetBitrate=D,
                         totalEncodedBytesTarget=U, frameWidth=U, frameHeight=U, framesPerSecond=D,
                         framesSent=U, hugeFramesSent=U, framesEncoded=U, keyFramesEncoded=U,
                         totalEncodeTime=D, totalPacketSendDelay=D, qualityLimitationReason=QUALITY_LIMITATION,
                         qualityLimitationResolutionChanges=U, encoderImplementation=S,
                         powerEfficientEncoder=B, active=B, scalabilityMode=S, contentType=S,
                         averageRtcpInterval=D),
    "remote-inbound-rtp": dict(RECEIVED, localId=S, totalRoundTripTime=D, roundTripTimeMeasurements=U),
    "remote-outbound-rtp": dict(SENT, localId=S, remoteTimestamp=D, reportsSent=U, totalRoundTripTime=D,
                                roundTripTimeMeasurements=U),
    "media-source": {"trackIdentifier": S, "kind": KIND, "audioLevel": D, "totalAudioEnergy": D,
                     "totalSamplesDuration": D, "echoReturnLoss": D, "echoReturnLossEnhancement": D,
                     "width": U, "height": U, "frames": U, "framesPerSecond": D},
    "media-playout": {"kind": KIND, "synthesizedSamplesDuration": D, "synthesizedSamplesEvents": U,
                      "totalSamplesDuration": D, "totalPlayoutDelay": D, "totalSamplesCount": U},
    "csrc": {"contributorSsrc": U, "inboundRtpStreamId": S, "packetsContributedTo": U, "audioLevel": D},
    "peer-connection": {"dataChannelsOpened": U, "dataChannelsClosed": U, "dataChannelsRequested": U,
                        "dataChannelsAccepted": U},
    "data-channel": {"label": S, "protocol": S, "dataChannelIdentifier": U, "state": DATA_CHANNEL_STATE,
                     "messagesSent": U, "bytesSent": U, "messagesReceived": U, "bytesReceived": U},
    "stream": {"streamIdentifier": S, "trackIds": SEQ},
    "track": {"trackIdentifier": S, "remoteSource": B, "ended": B, "detached": B, "kind": KIND,
              "estimatedPlayoutTimestamp": D, "frameWidth": U, "frameHeight": U, "framesPerSecond": D,
              "framesCaptured": U, "framesSent": U, "hugeFramesSent": U, "framesReceived": U,
              "framesDecoded": U, "framesDropped": U, "framesCorrupted": U, "partialFramesLost": U,
              "fullFramesLost": U, "audioLevel": D, "totalAudioEnergy": D, "voiceActivityFlag": B,
              "echoReturnLoss": D, "echoReturnLossEnhancement": D, "totalSamplesSent": U,
              "totalSamplesReceived": U, "totalSamplesDuration": D, "concealedSamples": U,
              "silentConcealedSamples": U, "concealmentEvents": U, "insertedSamplesForDeceleration": U,
              "removedSamplesForAcceleration": U, "jitterBufferDelay": D, "jitterBufferEmittedCount": U,
              "mediaSourceId": S, "freezeCount": U, "pauseCount": U, "totalFreezesDuration": D,
              "totalPausesDuration": D, "totalFramesDuration": D, "sumOfSquaredFramesDuration": D},
    "transceiver": {"senderId": S, "receiverId": S, "mid": S},
    "sender": {"mediaSourceId": S, "trackIdentifier": S, "kind": KIND},
    "receiver": {"trackIdentifier": S, "kind": KIND},
    "transport": {"packetsSent": U, "packetsReceived": U, "bytesSent": U, "bytesReceived": U,
                  "rtcpTransportStatsId": S, "iceRole": ("unknown", "controlling", "controlled"),
                  "iceLocalUsernameFragment": S, "dtlsState": DTLS_STATE,
                  "iceState": ("new", "checking", "connected", "completed", "disconnected", "failed", "closed"),
                  "selectedCandidatePairId": S, "localCertificateId": S, "remoteCertificateId": S,
                  "tlsVersion": S, "dtlsCipher": S, "dtlsRole": ("client", "server", "unknown"),
                  "srtpCipher": S, "tlsGroup": S, "selectedCandidatePairChanges": U},
    "sctp-transport": {"transportId": S, "smoothedRoundTripTime": D, "congestionWindow": U,
                       "receiverWindow": U, "mtu": U, "unackData": U},
    "candidate-pair": {"transportId": S, "localCandidateId": S, "remoteCandidateId": S, "state": PAIR_STATE,
                       "nominated": B, "packetsSent": U, "packetsReceived": U, "bytesSent": U,
                       "bytesReceived": U, "lastPacketSentTimestamp": D, "lastPacketReceivedTimestamp": D,
                       "totalRoundTripTime": D, "currentRoundTripTime": D, "availableOutgoingBitrate": D,
                       "availableIncomingBitrate": D, "requestsReceived": U, "requestsSent": U,
                       "responsesReceived": U, "responsesSent": U, "consentRequestsSent": U,
                       "packetsDiscardedOnSend": U, "bytesDiscardedOnSend": U,
                       # older drafts
                       "priority": U, "writable": B, "readable": B, "retransmissionsReceived": U,
                       "retransmissionsSent": U, "consentRequestsReceived": U, "consentResponsesReceived": U,
                       "consentResponsesSent": U},
    "certificate": {"fingerprint": S, "fingerprintAlgorithm": S, "base64Certificate": S,
                    "issuerCertificateId": S},
    "ice-server": {"url": S, "port": I, "relayProtocol": RELAY_PROTOCOL, "totalRequestsSent": U,
                   "totalResponsesReceived": U, "totalRoundTripTime": D},
}
CANDIDATE = {"transportId": S, "address": S, "port": I, "protocol": ("udp", "tcp"), "candidateType": CANDIDATE_TYPE,
             "priority": I, "url": S, "relayProtocol": RELAY_PROTOCOL, "foundation": S, "relatedAddress": S,
             "relatedPort": I, "usernameFragment": S, "tcpType": ("active", "passive", "so"),
             # older drafts
             "ip": S, "isRemote": B, "networkType": NETWORK_TYPE, "deleted": B}
W3C["local-candidate"] = CANDIDATE
W3C["remote-candidate"] = CANDIDATE

# The system's own member lists, by its statistics classes.
SYSTEM_CLASSES = {
    'RTCCertificateStats': [
        'fingerprint', 'fingerprintAlgorithm', 'base64Certificate', 'issuerCertificateId'
    ],
    'RTCCodecStats': [
        'payloadType', 'mimeType', 'clockRate', 'channels', 'sdpFmtpLine'
    ],
    'RTCDataChannelStats': [
        'label', 'protocol', 'datachannelid', 'state', 'messagesSent', 'bytesSent', 'messagesReceived',
        'bytesReceived'
    ],
    'RTCIceCandidatePairStats': [
        'transportId', 'localCandidateId', 'remoteCandidateId', 'state', 'priority', 'nominated',
        'writable', 'readable', 'bytesSent', 'bytesReceived', 'totalRoundTripTime', 'currentRoundTripTime',
        'availableOutgoingBitrate', 'availableIncomingBitrate', 'requestsReceived', 'requestsSent',
        'responsesReceived', 'responsesSent', 'retransmissionsReceived', 'retransmissionsSent',
        'consentRequestsReceived', 'consentRequestsSent', 'consentResponsesReceived', 'consentResponsesSent'
    ],
    'RTCIceCandidateStats': [
        'transportId', 'isRemote', 'networkType', 'ip', 'port', 'protocol', 'relayProtocol',
        'candidateType', 'priority', 'url', 'deleted'
    ],
    'RTCMediaStreamStats': [
        'streamIdentifier', 'trackIds'
    ],
    'RTCMediaStreamTrackStats': [
        'trackIdentifier', 'mediaSourceId', 'remoteSource', 'ended', 'detached', 'kind',
        'jitterBufferDelay', 'jitterBufferEmittedCount', 'frameWidth', 'frameHeight', 'framesPerSecond',
        'framesSent', 'hugeFramesSent', 'framesReceived', 'framesDecoded', 'framesDropped',
        'framesCorrupted', 'partialFramesLost', 'fullFramesLost', 'audioLevel', 'captureAudioLevel',
        'totalAudioEnergy', 'echoReturnLoss', 'echoReturnLossEnhancement', 'echoDelayMS',
        'residualEchoLikelihood', 'residualEchoLikelihoodRecentMax', 'dlnoise_process_ms',
        'dlnoise_process_ms_max', 'dlnoise_overpro_rate', 'dlnoise_model_ver', 'dlnoise_process_enabled',
        'aec_process_mode', 'apm_process_ms', 'ana_encode_speed', 'totalSamplesReceived',
        'totalSamplesDuration', 'concealedSamples', 'silentConcealedSamples', 'concealmentEvents',
        'insertedSamplesForDeceleration', 'removedSamplesForAcceleration', 'neteqVersion',
        'currentBufferSizeMs', 'preferredBufferSizeMs', 'jitterPeaksFound', 'packetLossRate', 'expandRate',
        'inBandFecReceivedNb', 'inBandFecDiscardedNb', 'dredReceivedNb', 'dredDiscardedNb',
        'inBandFecDecodeRate', 'inBandFecDiscardRate', 'dredDecodeRate', 'dredDiscardRate',
        'speechExpandRate', 'preemptiveRate', 'accelerateRate', 'framerateDecoded', 'framerateRendered',
        'jitterBufferFlushes', 'delayedPacketOutageSamples', 'relativePacketArrivalDelay',
        'interruptionCount', 'totalInterruptionDuration', 'freezeCount', 'pauseCount',
        'totalFreezesDuration', 'totalPausesDuration', 'totalFramesDuration', 'sumOfSquaredFramesDuration'
    ],
    'RTCPeerConnectionStats': [
        'dataChannelsOpened', 'dataChannelsClosed'
    ],
    'RTCRTPStreamStats': [
        'ssrc', 'associateStatsId', 'isRemote', 'mediaType', 'kind', 'trackId', 'transportId', 'codecId',
        'fec_type', 'firCount', 'pliCount', 'nackCount', 'sliCount', 'qpSum', 'fractionLost', 'jitter',
        'roundTripTime'
    ],
    'RTCInboundRTPStreamStats': [
        'packetsReceived', 'fecPacketsReceived', 'fecPacketsDiscarded', 'bytesReceived',
        'headerBytesReceived', 'packetsLost', 'lastPacketReceivedTimestamp', 'lastPacketReceivedToNowMs',
        'maxPacketReceivedIntervalMs', 'packetsDiscarded', 'packetsRepaired', 'burstPacketsLost',
        'burstPacketsDiscarded', 'burstLossCount', 'burstDiscardCount', 'burstLossRate', 'burstDiscardRate',
        'gapLossRate', 'gapDiscardRate', 'framesDecoded', 'keyFramesDecoded', 'totalDecodeTime',
        'contentType', 'decoderImplementation', 'totalBitrate', 'mediaBitrate', 'mediaFecBitrateBps',
        'mediaArqBitrateBps', 'blockRatio', 'blockRenderDurationMs', 'renderDurationMs', 'blockRevisedMs',
        'renderRtpLoss', 'blockInfo', 'isRegisterProduce', 'block_ex_ratio', 'block_duration_ex_ms',
        'render_duration_ex_ms', 'block_ex_threshold', 'remotePeerId', 'rtpExpected', 'jitterBufferDelayMs',
        'rtpLossBeforeRecover', 'rtpLossAfterRecover', 'fecRecoverRatio', 'rtxRecoverRatio',
        'fecRedundancyRatio', 'rtxRedundancyRatio', 'rtxEffectiveRatio', 'e2eDelay', 'encodeElapsed',
        'pacingElapsed', 'serverTransformElapsed', 'jitterBufferElapsed', 'decodeElapsed',
        'audioRenderAvgSampleInterval', 'neteqAvgUseMs', 'downLinkCostMs', 'jitterBufferAvgMs',
        'jitterAvgMs', 'rttAvgMs', 'lossAvg', 'audioLevelAvgDb', 'netWorkAvgFps', 'decodeAvgFps', 'qpAvg',
        'renderAvgFps', 'smoothRenderFps', 'smoothRenderCostMs', 'smoothRenderDropFrames',
        'videoPostProcessingCostMs', 'jbDecodableFrames', 'rejectedFrames', 'jbDroppedFrames',
        'decodeDroppedFrames', 'decodeFailedFrames', 'masManagedStatus'
    ],
    'RTCOutboundRTPStreamStats': [
        'mediaSourceId', 'packetsSent', 'retransmittedPacketsSent', 'bytesSent', 'headerBytesSent',
        'retransmittedBytesSent', 'targetBitrate', 'framesEncoded', 'keyFramesEncoded', 'framesPerSecond',
        'qpAvg', 'videoFrameWidth', 'videoFrameHeight', 'encodeUsage', 'fpsDropByCapture',
        'fpsDropByEncoderQue', 'fpsDropByEncoder', 'fpsDropByRateLimiter', 'videoPreProcessingCostMs',
        'totalEncodeTime', 'totalEncodedBytesTarget', 'totalPacketSendDelay', 'qualityLimitationReason',
        'qualityLimitationResolutionChanges', 'contentType', 'encoderImplementation', 'targetMediaBitrate',
        'feedbackMinBitrate', 'feedbackMaxBitrate', 'mediaBitrate', 'sourceBitrateBps',
        'fecRedundancyRatio', 'rtxRedundancyRatio', 'jitterAvgMs', 'rttAvgMs', 'lossAvg', 'encodeAvgFps',
        'audioLevelAvgDb', 'mediaAvgBitrateBps', 'upLinkCostMs', 'encodeElapsed', 'pacingElapsed',
        'sendPktCostMsAvg', 'sendPktCostMsMax', 'mediaSetEncoderBitrateBps', 'mediaSentBitrateBps',
        'mediaFecBitrateBps', 'mediaArqBitrateBps', 'mediaTotalSentBitrateBps'
    ],
    'RTCRemoteInboundRtpStreamStats': [
        'ssrc', 'kind', 'transportId', 'codecId', 'packetsLost', 'jitter', 'localId', 'roundTripTime',
        'fractionLost'
    ],
    'RTCMediaSourceStats': [
        'trackIdentifier', 'kind'
    ],
    'RTCAudioSourceStats': [
        'audioLevel', 'totalAudioEnergy', 'totalSamplesDuration'
    ],
    'RTCVideoSourceStats': [
        'width', 'height', 'frames', 'framesPerSecond'
    ],
    'RTCTransportStats': [
        'bytesSent', 'bytesReceived', 'packetsSent', 'discardedPacketsSent', 'rtcpTransportStatsId',
        'dtlsState', 'selectedCandidatePairId', 'localCertificateId', 'remoteCertificateId',
        'selectedCandidatePairChanges', 'transportEstimateBandwidth', 'transportDelayBandwidth',
        'transportLossBandwidth', 'transportCcLoss', 'transportCcRtt', 'transportSendBps',
        'transportRecvBps', 'transportRecvExpected', 'transportRecvLoss', 'transportSendExpected',
        'transportSendLoss', 'roundTripTime', 'totalSentBitrate', 'paddingBitrate'
    ],
    'RTCAVSyncStats': [
        'peerId', 'audioSsrc', 'videoSsrc', 'audioTimeStamp', 'videoTimeStamp', 'avSyncDifference',
        'avExtraAudioDelayMs', 'avExtraVideoDelayMs'
    ],
}
SYSTEM_TYPES = {
    "certificate": ["RTCCertificateStats"], "codec": ["RTCCodecStats"], "data-channel": ["RTCDataChannelStats"],
    "candidate-pair": ["RTCIceCandidatePairStats"], "local-candidate": ["RTCIceCandidateStats"],
    "remote-candidate": ["RTCIceCandidateStats"], "stream": ["RTCMediaStreamStats"],
    "track": ["RTCMediaStreamTrackStats"], "peer-connection": ["RTCPeerConnectionStats"],
    "inbound-rtp": ["RTCRTPStreamStats", "RTCInboundRTPStreamStats"],
    "outbound-rtp": ["RTCRTPStreamStats", "RTCOutboundRTPStreamStats"],
    "remote-inbound-rtp": ["RTCRemoteInboundRtpStreamStats"],
    "media-source": ["RTCMediaSourceStats", "RTCAudioSourceStats", "RTCVideoSourceStats"],
    "transport": ["RTCTransportStats"], "avsync": ["RTCAVSyncStats"],
}

# What each reference names.
REFERENCES = {"transportId": ("transport",), "rtcpTransportStatsId": ("transport",),
              "localCandidateId": ("local-candidate",), "remoteCandidateId": ("remote-candidate",),
              "codecId": ("codec",), "trackId": ("track",), "mediaSourceId": ("media-source",),
              "localId": ("outbound-rtp",), "remoteId": ("remote-inbound-rtp", "remote-outbound-rtp"),
              "selectedCandidatePairId": ("candidate-pair",), "localCertificateId": ("certificate",),
              "remoteCertificateId": ("certificate",), "issuerCertificateId": ("certificate",),
              "associateStatsId": ("remote-inbound-rtp", "remote-outbound-rtp")}


def type_fault(value, idl):
    """None when `value` (from json.loads) fits the WebIDL type `idl`."""
    number = isinstance(value, (int, float)) and not isinstance(value, bool)
    if isinstance(idl, tuple):
        return None if value in idl else "%r is not one of %s" % (value, "/".join(idl))
    if idl == S:
        return None if isinstance(value, str) else "not a string"
    if idl == B:
        return None if isinstance(value, bool) else "not a boolean"
    if idl == SEQ:
        ok = isinstance(value, list) and all(isinstance(v, str) for v in value)
        return None if ok else "not a sequence of strings"
    if not number:
        return "not a number"
    if idl == U and value < 0:
        return "negative for an unsigned member"
    return None


def read_report(text, faults):
    objects = json.loads(text)
    if not isinstance(objects, list):
        faults.append("report is not a JSON array")
        return 0
    by_id = {}
    for obj in objects:
        by_id[obj.get("id")] = obj
    for obj in objects:
        oid, otype = obj.get("id"), obj.get("type")
        where = "%s (%s)" % (oid, otype)
        if not isinstance(oid, str) or not isinstance(otype, str):
            faults.append("%s: id and type must be strings" % where)
            continue
        if not isinstance(obj.get("timestamp"), (int, float)):
            faults.append("%s: timestamp is not a number" % where)
        if otype not in W3C and otype != "avsync":
            faults.append("%s: type is neither W3C's nor avsync" % where)
            continue
        standard = W3C.get(otype, {})
        own = set()
        for cls in SYSTEM_TYPES.get(otype, []):
            own.update(SYSTEM_CLASSES[cls])
        for name, value in obj.items():
            if name in ("id", "type", "timestamp"):
                continue
            if name in standard:
                fault = type_fault(value, standard[name])
                if fault:
                    faults.append("%s: %s: %s" % (where, name, fault))
            elif name not in own:
                faults.append("%s: %s is neither a W3C member of %s nor a listed extension" % (where, name, otype))
            if name in REFERENCES and isinstance(value, str):
                target = by_id.get(value)
                if target is None:
                    faults.append("%s: %s names %s, which is not in the report" % (where, name, value))
                elif target.get("type") not in REFERENCES[name]:
                    faults.append("%s: %s names a %s" % (where, name, target.get("type")))
        if otype == "stream":
            # A stream may list the attachment of a trackless sender: that
            # id may dangle, but what exists must be a track.
            for track_id in obj.get("trackIds", []):
                target = by_id.get(track_id)
                if target is not None and target.get("type") != "track":
                    faults.append("%s: trackIds names a %s" % (where, target.get("type")))
    return len(objects)


def main():
    faults = []
    reports = objects = 0
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            reports += 1
            if not line:
                continue
            try:
                objects += read_report(line, faults)
            except ValueError as e:
                faults.append("report %d: json.loads refused it: %s" % (number, e))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("%d reports, %d objects read" % (reports, objects))
    return 0


if __name__ == "__main__":
    sys.exit(main())
