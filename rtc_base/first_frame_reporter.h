// Turns the first occurrence of a media milestone of a stream into an
// "rtcEvent" through the event hook: {event number, details, "FirstFrame",
// "1004"}, the details being the integer arguments joined by "|".
//
// The caller decides when a milestone is the first one (it keeps its own flag
// per stream); the reporter remembers nothing, so calling twice posts twice.
//
//   FirstFrameReporter reporter;
//   if (!first_frame_reported_) {
//     first_frame_reported_ = true;
//     reporter.ReportEncoderInputFrame(1280, 720, 1);   // 300001 "1280|720|1"
//   }
#ifndef RTC_BASE_FIRST_FRAME_REPORTER_H_
#define RTC_BASE_FIRST_FRAME_REPORTER_H_

#include <stdint.h>

#include <string>

class FirstFrameReporter {
 public:
  // Callers without a frame buffer pass 0, 0, -1 as the three values.
  // Sending video: encoder input (300001), frame handed to encoding
  // (300002), encoded image (300003), first packet sent (300004).
  void ReportEncoderInputFrame(int32_t a, int32_t b, int32_t c) const;
  void ReportEncoderFrameToEncode(int32_t a, int32_t b, int32_t c) const;
  void ReportEncodedImage(int32_t a, int32_t b) const;
  void ReportVideoPacketSent(uint32_t ssrc) const;
  // Sending audio: first packet sent (310001).
  void ReportAudioPacketSent(uint32_t ssrc) const;
  // Receiving video: first key-frame packet (300011), key frame assembled
  // (300012), frame decoded (300013), frame handed to the sink (300014).
  void ReportVideoKeyFramePacket(uint32_t value) const;
  void ReportVideoKeyFrameAssembled() const;
  void ReportVideoFrameDecoded(int32_t a, int32_t b) const;
  void ReportVideoReceiveFrame(int32_t a, int32_t b, int32_t c) const;
  // Receiving audio: first packet (310011).
  void ReportAudioPacketReceived(uint32_t value) const;

  void PostFirstFrameEvent(int32_t event_number, const std::string& details,
                           const std::string& tag) const;
};

#endif  // RTC_BASE_FIRST_FRAME_REPORTER_H_
