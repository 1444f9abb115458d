// Test helpers of the room statistics: recording event report and monitor,
// a context with a distinct text in every field, and a statistics report of
// sent and received audio and video with their tracks, sources, transport and
// synchronisation objects.
#ifndef VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_TEST_SUPPORT_H_
#define VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "vexo_native/vexo/client/room/room-client-stats.h"

namespace vexo {
namespace client {
namespace room {
namespace test_support {

// One report call; head keeps the six identity arguments in call order, appId, sessionId, roomId,
// userRoomId, peerId, userId, with the two integers as decimal text, so MakeContext gives "1234"
// and "56".
struct ReportedRow {
  std::string level;
  int32_t code;
  std::vector<std::string> head;  // the six identity fields as texts
  std::vector<std::string> values;
};

// Keeps every report call in arrival order, across all levels.
class RecordingEventReport : public report::EventReportInterface {
 public:
  void report(const std::string& level, int32_t code, const std::string& appId,
              const std::string& sessionId, int32_t roomId, const std::string& userRoomId,
              int32_t peerId, const std::string& userId,
              const std::vector<std::string>& values) override {
    rows.push_back({level, code,
                    {appId, sessionId, std::to_string(roomId), userRoomId, std::to_string(peerId),
                     userId},
                    values});
  }
  // Copies the rows of one level, keeping their order; an unused level gives an empty list.
  std::vector<ReportedRow> Rows(const std::string& level) const {
    std::vector<ReportedRow> out;
    for (const ReportedRow& r : rows) {
      if (r.level == level) out.push_back(r);
    }
    return out;
  }
  std::vector<ReportedRow> rows;
};

// Stores each vector passed to evaluate, in call order.
class RecordingEventMonitor : public report::EventMonitorInterface {
 public:
  void evaluate(const std::vector<std::string>& values) override { rows.push_back(values); }
  std::vector<std::vector<std::string>> rows;
};

// The arguments of one encodeTimeSample call.
struct EncodeSample {
  int32_t stream_type, width, height;
  float encode_ms;
};

// Every text field gets its own value so a test can tell which field a column came from; roomId
// 1234 and peerId 56 are the numbers the identity head shows.
inline StatsReportContext MakeContext() {
  StatsReportContext c;
  c.appId = "app";
  c.roomId = 1234;
  c.peerId = 56;
  c.userId = "user";
  c.userRoomId = "uroom";
  c.joinTime = "1700000000000";
  c.sessionId = "0b8f3f2e-session";
  c.cpuUtilization = "cpuU";
  c.cpuCoreCount = "8";
  c.cpuSystem = "cpuS";
  c.memMB = "mem";
  c.usedSysMem = "usedMem";
  c.osType = "android";
  c.cpuTemperature = "cpuT";
  c.batteryTemperature = "batT";
  c.disableGPU = "gpu";
  c.GMSSLEnabled = "gm";
  c.appType = "appType";
  c.cpuFreqRatio = "-0.250000";
  c.roomThreadDispatchTime = 12;
  c.workerThreadDispatchTime = 34;
  c.networkType = 3;
  c.videoSubMode = 2;
  c.qz264Flag = "1";
  c.echoDetectorVersion = "2";
  c.aecVersion = "aec";
  c.ansAecVersion = "ansAec";
  c.configVersion = "cfg9";
  return c;
}

// Stream ids by SSRC as the room client fills them before a send call.
inline SsrcStreamMap SendSsrcs() {
  // The last dotted part differs, 1 for audio and 2 for video, and the send test reads it back in
  // column 6.
  return {{111, "1234.56.1.1"}, {222, "1234.56.2.2"}};
}

// The statistics of one send transport: audio (111) and video (222) with
// their tracks and sources, plus a transport and an AV-sync object.
inline rtc::scoped_refptr<vrtc::RTCStatsReport> MakeSendReport(const std::string& decoder_name) {
  auto report = vrtc::RTCStatsReport::Create(1000);
  auto transport = std::make_unique<vrtc::RTCTransportStats>("RTCTransport_0", 1000);
  transport->bytesSent = 123456;
  transport->bytesReceived = 654;
  transport->packetsSent = 900;
  transport->discardedPacketsSent = 3;
  transport->transportEstimateBandwidth = 800000;
  transport->totalSentBitrate = 700000;
  transport->paddingBitrate = 1000;
  transport->transportSendBps = 10000;
  transport->transportRecvBps = 2000;
  transport->transportSendExpected = 50;
  // The send rows show this loss as "2", its integer part, in column 13, next to 50 in column 12.
  transport->transportSendLoss = 2.75;
  transport->transportRecvExpected = 40;
  transport->transportRecvLoss = 1.5;
  transport->transportCcLoss = 0.125;
  transport->transportCcRtt = 42.5;
  transport->transportDelayBandwidth = -1;
  transport->transportLossBandwidth = 500000;
  report->Add(std::move(transport));

  auto audio = std::make_unique<vrtc::RTCOutboundRTPStreamStats>("RTCOutboundRTPAudioStream_111", 2000);
  audio->ssrc = 111;
  audio->mediaType = "audio";
  audio->kind = "audio";
  // The track and source ids name objects added below; the track's level 0.5 and the source's 0.25
  // become 121 and 115 in columns 62 and 63 of the audio row.
  audio->trackId = "RTCMediaStreamTrack_sender_1";
  audio->mediaSourceId = "RTCAudioSource_1";
  audio->packetsSent = 500;
  audio->bytesSent = 40000;
  audio->roundTripTime = 0.0123;
  audio->mediaBitrate = 32000;
  audio->encodeElapsed = 4;
  audio->feedbackMinBitrate = -5;
  audio->fec_type = "rs";
  // A count with more than six significant digits, which the JSON form gives back as 1234570 in
  // column 35.
  audio->qpSum = 1234567;
  report->Add(std::move(audio));

  auto video = std::make_unique<vrtc::RTCOutboundRTPStreamStats>("RTCOutboundRTPVideoStream_222", 2000);
  video->ssrc = 222;
  video->mediaType = "video";
  video->kind = "video";
  video->trackId = "RTCMediaStreamTrack_sender_2";
  video->mediaSourceId = "RTCVideoSource_2";
  video->packetsSent = 7000;
  video->bytesSent = 5000000;
  video->videoFrameWidth = 640;
  video->videoFrameHeight = 360;
  // This 9 is the encode time of the single encode sample the send test expects, paired with the
  // 640 by 360 frame size above.
  video->encodeElapsed = 9;
  video->encodeUsage = 40;
  video->framesEncoded = 300;
  video->totalEncodeTime = 1.5;
  video->encoderImplementation = decoder_name;
  video->videoPreProcessingCostMs = 3;
  report->Add(std::move(video));

  auto audio_track = std::make_unique<vrtc::RTCMediaStreamTrackStats>("RTCMediaStreamTrack_sender_1", 2000, "audio");
  audio_track->audioLevel = 0.5;
  audio_track->echoDelayMS = 12;
  audio_track->residualEchoLikelihood = 0.25;
  audio_track->dlnoise_model_ver = "m2";
  audio_track->neteqVersion = 2;
  audio_track->apm_process_ms = 0.75;
  audio_track->inBandFecReceivedNb = 9;
  report->Add(std::move(audio_track));
  auto video_track = std::make_unique<vrtc::RTCMediaStreamTrackStats>("RTCMediaStreamTrack_sender_2", 2000, "video");
  video_track->frameWidth = 1280;  // not read for sent streams
  video_track->frameHeight = 720;
  video_track->framerateRendered = 24;
  report->Add(std::move(video_track));

  auto audio_source = std::make_unique<vrtc::RTCAudioSourceStats>("RTCAudioSource_1", 2000);
  audio_source->audioLevel = 0.25;
  report->Add(std::move(audio_source));
  auto video_source = std::make_unique<vrtc::RTCVideoSourceStats>("RTCVideoSource_2", 2000);
  // Column 64 of the video row shows this rate, 30, and not the track's 24.
  video_source->framesPerSecond = 30;
  report->Add(std::move(video_source));

  // Uses a different peer and different SSRCs from the send streams; its values fill the separate
  // avsync row in the order peerId, video SSRC, audio SSRC, timestamp, difference, audio delay,
  // video delay.
  auto avsync = std::make_unique<vrtc::RTCAVSyncStats>("AVSync_9", 3000);
  avsync->peerId = 9;
  avsync->videoSsrc = 333;
  avsync->audioSsrc = 334;
  avsync->avSyncDifference = -40;
  avsync->avExtraAudioDelayMs = 10;
  avsync->avExtraVideoDelayMs = 20;
  report->Add(std::move(avsync));
  return report;
}

// One received video stream of peer 7 whose SSRC the room does not map.
inline rtc::scoped_refptr<vrtc::RTCStatsReport> MakeRecvReport() {
  auto report = vrtc::RTCStatsReport::Create(1000);
  auto transport = std::make_unique<vrtc::RTCTransportStats>("RTCTransport_1", 1000);
  transport->transportSendExpected = 0;
  transport->transportRecvExpected = 80;
  transport->transportRecvLoss = 100.0;
  transport->transportEstimateBandwidth = 5;
  transport->totalSentBitrate = 99;  // not read for the receive direction
  report->Add(std::move(transport));
  // No SSRC mapping covers 444, so the receive row builds its id as "1234.7.1.1.1" from room and
  // peer; remotePeerId 7 also shows in column 93.
  auto video = std::make_unique<vrtc::RTCInboundRTPStreamStats>("RTCInboundRTPVideoStream_444", 2000);
  video->ssrc = 444;
  video->remotePeerId = 7;
  video->mediaType = "video";
  video->trackId = "RTCMediaStreamTrack_receiver_4";
  video->jitter = 0.0123;
  video->packetsReceived = 100;
  // A negative lost count, passed through as "-2" in column 32.
  video->packetsLost = -2;
  // An embedded quote, which column 150 keeps verbatim.
  video->blockInfo = "b\"1";
  video->lastPacketReceivedToNowMs = 15.5;
  video->decoderImplementation = "ffmpeg";
  report->Add(std::move(video));
  auto track = std::make_unique<vrtc::RTCMediaStreamTrackStats>("RTCMediaStreamTrack_receiver_4", 2000, "video");
  // The track gives the row's frame size, 320 by 170 in columns 58 and 59, and the rate 15 in
  // column 64.
  track->frameWidth = 320;
  track->frameHeight = 170;
  track->framerateRendered = 15;
  report->Add(std::move(track));
  return report;
}

}  // namespace test_support
}  // namespace room
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_ROOM_ROOM_CLIENT_STATS_TEST_SUPPORT_H_
