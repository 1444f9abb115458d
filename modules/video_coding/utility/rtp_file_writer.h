// Capturing received video RTP packets for offline inspection, in the rtpdump
// format of the RTP tools (readable by rtpplay and, through text2pcap, by
// tshark).
//
// vrtc::test::RtpFileWriter::Create opens a capture file; WritePacket appends
// one packet record. vrtc::VideoRtpCapture is what a video receive stream
// keeps while the "dump_video_rtp" switch is on: it opens the stream's file on
// the first packet and appends every later one.
//
//   std::unique_ptr<vrtc::test::RtpFileWriter> writer =
//       vrtc::test::RtpFileWriter::Create(vrtc::test::RtpFileWriter::kRtpDump, path);
//   vrtc::test::CapturedRtpPacket packet;
//   ... copy the bytes into packet.data, set length, original_length, time_ms ...
//   if (writer) writer->WritePacket(packet);
//
//   vrtc::VideoRtpCapture capture(clock, remote_ssrc, clock->NowMs());
//   capture.OnRtpPacket(data, size);   // packet-receiving thread only
#ifndef MODULES_VIDEO_CODING_UTILITY_RTP_FILE_WRITER_H_
#define MODULES_VIDEO_CODING_UTILITY_RTP_FILE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "rtc_base/rtpdump_format.h"
#include "rtc_base/system/file_wrapper.h"

namespace vrtc {

class Clock;

namespace test {

// One packet handed to a writer.
struct CapturedRtpPacket {
  // The largest packet a record can hold (its length field is 16 bits).
  static constexpr size_t kMaxDataSize = rtc::kRtpDumpMaxPacketSize;

  uint8_t data[kMaxDataSize];
  // Valid bytes in `data`.
  size_t length = 0;
  // The packet's size as received.
  size_t original_length = 0;
  // Milliseconds since the capture started.
  uint32_t time_ms = 0;
};

class RtpFileWriter {
 public:
  enum FileFormat { kRtpDump = 0 };

  // Opens `path` for writing (truncating it). When it cannot be opened prints
  // "ERROR: Can't open file: <path>" to standard output and returns null; any
  // format other than kRtpDump returns null too.
  static std::unique_ptr<RtpFileWriter> Create(int format, const std::string& path);

  virtual ~RtpFileWriter() = default;
  // True when the whole record was written.
  virtual bool WritePacket(const CapturedRtpPacket& packet) = 0;
};

class RtpDumpWriter final : public RtpFileWriter {
 public:
  // Writes the file header at once; `file` must be open.
  explicit RtpDumpWriter(FileWrapper file);
  ~RtpDumpWriter() override;
  RtpDumpWriter(const RtpDumpWriter&) = delete;
  RtpDumpWriter& operator=(const RtpDumpWriter&) = delete;

  // False for a packet longer than kMaxDataSize (length or original length
  // beyond it, which the record could not hold) and for a short write. Once a
  // header (of the file or of a record) could not be written the file's
  // layout is lost, so every later write is refused.
  bool WritePacket(const CapturedRtpPacket& packet) override;

 private:
  FileWrapper file_;
  bool broken_ = false;
};

}  // namespace test

// The capture of one video receive stream's RTP packets, on its
// packet-receiving thread. The file is
// rtc::PcmDump::MakeFilePath(remote SSRC) + "-video.rtp", opened on the first
// packet; a file that will not open is tried again with a new path on the next
// packets, at most kMaxOpenAttempts times in all, so a read-only disk does not
// cost an open per packet.
class VideoRtpCapture {
 public:
  static constexpr int kMaxOpenAttempts = 3;
  // Path maker, for tests; the default is the one above.
  using PathMaker = std::function<std::string(uint32_t ssrc)>;

  VideoRtpCapture(Clock* clock, uint32_t remote_ssrc, int64_t start_time_ms,
                  PathMaker make_path = nullptr);
  ~VideoRtpCapture();
  VideoRtpCapture(const VideoRtpCapture&) = delete;
  VideoRtpCapture& operator=(const VideoRtpCapture&) = delete;

  // Copies the whole packet (header, payload, padding) and writes it; the
  // result is whether it reached the file.
  bool OnRtpPacket(const uint8_t* data, size_t length);

  bool has_writer() const { return writer_ != nullptr; }
  int open_attempts() const { return open_attempts_; }

 private:
  Clock* const clock_;
  const uint32_t remote_ssrc_;
  const int64_t start_time_ms_;
  const PathMaker make_path_;
  std::unique_ptr<test::RtpFileWriter> writer_;
  int open_attempts_ = 0;
  // Kept here rather than on the stack: it is 64 KiB.
  std::unique_ptr<test::CapturedRtpPacket> record_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_RTP_FILE_WRITER_H_
