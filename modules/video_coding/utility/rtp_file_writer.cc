/*
 * Writes captured RTP packets to rtpdump files. RtpFileWriter::Create opens the path and builds an
 * RtpDumpWriter only for the rtpdump format. That writer puts the file header down on
 * construction, then a record header and the payload for each packet. The first failed write marks
 * it broken for good. VideoRtpCapture opens its writer on the first packet, names the file from
 * the remote SSRC, makes a bounded number of open attempts, and reuses one packet buffer for every
 * record.
 */
#include "modules/video_coding/utility/rtp_file_writer.h"

#include <stdio.h>
#include <string.h>

#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/pcm_dump.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace test {

constexpr size_t CapturedRtpPacket::kMaxDataSize;

// An open failure prints an error and returns null; an unsupported format returns null without a
// message.
std::unique_ptr<RtpFileWriter> RtpFileWriter::Create(int format, const std::string& path) {
  FileWrapper file = FileWrapper::OpenWriteOnly(path.c_str());
  if (!file.is_open()) {
    printf("ERROR: Can't open file: %s\n", path.c_str());
    return nullptr;
  }
  if (format != kRtpDump) return nullptr;  // `file` closes here
  return std::make_unique<RtpDumpWriter>(std::move(file));
}

RtpDumpWriter::RtpDumpWriter(FileWrapper file) : file_(std::move(file)) {
  RTC_CHECK(file_.is_open()) << "file_ != NULL";
  uint8_t header[rtc::kRtpDumpFileHeaderSize];
  rtc::EncodeRtpDumpFileHeader(header);
  // A failed file header marks the writer broken, so every later WritePacket returns false.
  broken_ = !file_.Write(header, sizeof(header));
}

RtpDumpWriter::~RtpDumpWriter() { file_.Close(); }

bool RtpDumpWriter::WritePacket(const CapturedRtpPacket& packet) {
  if (broken_) return false;
  // Oversized lengths are rejected before anything is written, so the file stays intact and the
  // writer is not marked broken.
  if (packet.length > CapturedRtpPacket::kMaxDataSize ||
      packet.original_length > CapturedRtpPacket::kMaxDataSize) {
    return false;
  }
  uint8_t record_header[rtc::kRtpDumpRecordHeaderSize];
  rtc::EncodeRtpDumpRecordHeader(packet.length, packet.original_length, packet.time_ms,
                                 record_header);
  if (!file_.Write(record_header, sizeof(record_header))) {
    broken_ = true;
    return false;
  }
  // A short packet write leaves a record shorter than its header says; like
  // a failed header, nothing after it could be read back.
  if (!file_.Write(packet.data, packet.length)) {
    broken_ = true;
    return false;
  }
  return true;
}

}  // namespace test

constexpr int VideoRtpCapture::kMaxOpenAttempts;

VideoRtpCapture::VideoRtpCapture(Clock* clock, uint32_t remote_ssrc, int64_t start_time_ms,
                                 PathMaker make_path)
    : clock_(clock),
      remote_ssrc_(remote_ssrc),
      start_time_ms_(start_time_ms),
      make_path_(make_path ? std::move(make_path)
                           : PathMaker([](uint32_t ssrc) { return rtc::PcmDump::MakeFilePath(ssrc); })) {}

VideoRtpCapture::~VideoRtpCapture() = default;

bool VideoRtpCapture::OnRtpPacket(const uint8_t* data, size_t length) {
  // An oversized packet is rejected before any open attempt, so it does not use one up.
  if (length > test::CapturedRtpPacket::kMaxDataSize) return false;
  if (!writer_) {
    // A failed Create leaves `writer_` null and counts one attempt. Once kMaxOpenAttempts are
    // used, every packet returns false without trying again.
    if (open_attempts_ >= kMaxOpenAttempts) return false;
    ++open_attempts_;
    const std::string path = make_path_(remote_ssrc_) + "-video.rtp";
    RTC_LOG(LS_ERROR) << "Save video rtp file " << path;
    writer_ = test::RtpFileWriter::Create(test::RtpFileWriter::kRtpDump, path);
    if (!writer_) return false;
  }
  // The record buffer is allocated once and reused for every packet.
  if (!record_) record_ = std::make_unique<test::CapturedRtpPacket>();
  memcpy(record_->data, data, length);
  record_->length = length;
  record_->original_length = length;
  // The time is in ms since `start_time_ms_`, truncated to 32 bits.
  record_->time_ms = static_cast<uint32_t>(clock_->NowMs() - start_time_ms_);
  return writer_->WritePacket(*record_);
}

}  // namespace vrtc
