// vrtc::IvfFileWriter stores encoded VP8, VP9 or H.264 frames in the IVF
// container (a 32-byte file header, then per frame a 12-byte header and the
// frame bytes), so that a received stream can be dumped and replayed or
// inspected offline (ffprobe and ffmpeg read it).
//
//   std::unique_ptr<vrtc::IvfFileWriter> writer = vrtc::IvfFileWriter::Wrap(
//       vrtc::FileWrapper::OpenWriteOnly(path), /*byte_limit=*/100000000);
//   writer->WriteFrame(encoded_image, vrtc::kVideoCodecVP8);
//   writer->Close();   // rewrites the header with the frame count
//
// The time base is 1 kHz (capture times) when the first frame's RTP timestamp
// is 0, else 90 kHz (RTP timestamps, unwrapped to 64 bits). Not thread-safe:
// one caller at a time.
#ifndef MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_
#define MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "api/video/encoded_image.h"
#include "api/video/video_codec_type.h"
#include "rtc_base/system/file_wrapper.h"
#include "rtc_base/timestamp_unwrapper.h"

namespace vrtc {

class IvfFileWriter {
 public:
  static constexpr size_t kIvfHeaderSize = 32;
  static constexpr size_t kFrameHeaderSize = 12;

  // `byte_limit` 0 means no limit; a frame that would take the file past it
  // closes the file.
  static std::unique_ptr<IvfFileWriter> Wrap(FileWrapper file, size_t byte_limit);
  ~IvfFileWriter();
  IvfFileWriter(const IvfFileWriter&) = delete;
  IvfFileWriter& operator=(const IvfFileWriter&) = delete;

  // False when the file is closed or a write failed. The file header takes
  // its size from the first frame that has one: frames before it are
  // skipped (false). A frame whose image names a spatial index is written as
  // one IVF frame per spatial layer with a recorded size, as long as the
  // layers fit in the image's buffer back to back; otherwise whole.
  bool WriteFrame(const EncodedImage& encoded_image, VideoCodecType codec_type);
  // Rewrites the header with the final frame count (when frames were
  // written) and closes; false when no file was open or the rewrite failed.
  bool Close();

  size_t frames_written() const { return num_frames_; }
  size_t bytes_written() const { return bytes_written_; }

 private:
  IvfFileWriter(FileWrapper file, size_t byte_limit);

  bool WriteHeader();
  bool InitFromFirstFrame(const EncodedImage& encoded_image, VideoCodecType codec_type);
  bool WriteOneFrame(int64_t timestamp, const uint8_t* data, size_t size);

  VideoCodecType codec_type_ = kVideoCodecGeneric;
  size_t bytes_written_ = 0;
  const size_t byte_limit_;
  size_t num_frames_ = 0;
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  int64_t last_timestamp_ = -1;
  bool using_capture_timestamps_ = false;
  rtc::TimestampUnwrapper wrap_handler_;
  FileWrapper file_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_IVF_FILE_WRITER_H_
