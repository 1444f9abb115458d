/*
 * Formats the arguments of each milestone report into a details string and posts it as an
 * "rtcEvent" that carries the milestone's event number. Every Report method goes through
 * PostFirstFrameEvent with the same "FirstFrame" tag. Reports with several values join their
 * integers with "|", single values print in unsigned decimal, and the key-frame-assembled report
 * sends empty details.
 */
#include "rtc_base/first_frame_reporter.h"

#include <vector>

#include "rtc_base/process_hooks.h"

namespace {

constexpr char kFirstFrameTag[] = "FirstFrame";

// Signed values keep their minus sign, so 0, 0, -1 gives "0|0|-1".
std::string Join(int32_t a, int32_t b) {
  return std::to_string(a) + "|" + std::to_string(b);
}

std::string Join(int32_t a, int32_t b, int32_t c) {
  return Join(a, b) + "|" + std::to_string(c);
}

}  // namespace

void FirstFrameReporter::ReportEncoderInputFrame(int32_t a, int32_t b, int32_t c) const {
  PostFirstFrameEvent(300001, Join(a, b, c), kFirstFrameTag);
}

void FirstFrameReporter::ReportEncoderFrameToEncode(int32_t a, int32_t b, int32_t c) const {
  PostFirstFrameEvent(300002, Join(a, b, c), kFirstFrameTag);
}

void FirstFrameReporter::ReportEncodedImage(int32_t a, int32_t b) const {
  PostFirstFrameEvent(300003, Join(a, b), kFirstFrameTag);
}

void FirstFrameReporter::ReportVideoPacketSent(uint32_t ssrc) const {
  // ssrc is unsigned, so 0xFFFFFFFF prints as 4294967295, not -1.
  PostFirstFrameEvent(300004, std::to_string(ssrc), kFirstFrameTag);
}

void FirstFrameReporter::ReportAudioPacketSent(uint32_t ssrc) const {
  PostFirstFrameEvent(310001, std::to_string(ssrc), kFirstFrameTag);
}

void FirstFrameReporter::ReportVideoKeyFramePacket(uint32_t value) const {
  PostFirstFrameEvent(300011, std::to_string(value), kFirstFrameTag);
}

void FirstFrameReporter::ReportVideoKeyFrameAssembled() const {
  PostFirstFrameEvent(300012, "", kFirstFrameTag);
}

void FirstFrameReporter::ReportVideoFrameDecoded(int32_t a, int32_t b) const {
  PostFirstFrameEvent(300013, Join(a, b), kFirstFrameTag);
}

void FirstFrameReporter::ReportVideoReceiveFrame(int32_t a, int32_t b, int32_t c) const {
  PostFirstFrameEvent(300014, Join(a, b, c), kFirstFrameTag);
}

void FirstFrameReporter::ReportAudioPacketReceived(uint32_t value) const {
  PostFirstFrameEvent(310011, std::to_string(value), kFirstFrameTag);
}

void FirstFrameReporter::PostFirstFrameEvent(int32_t event_number, const std::string& details,
                                             const std::string& tag) const {
  // The field order is fixed: event number, details, tag, then the constant "1004"; the tests
  // match all four fields in this order.
  std::vector<std::string> fields = {std::to_string(event_number), details, tag, "1004"};
  // The second argument is the event code, always 0 here.
  PostRtcEvent("rtcEvent", 0, fields);
}
