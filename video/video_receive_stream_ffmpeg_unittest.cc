// Independent check of the video receive stream inside a real call: ffmpeg
// encodes a clip and sends it as RTP; every datagram goes into the call as
// it arrives, the call's own receive stream decodes it with the real
// decoders, and the rendered pictures must be the pictures ffmpeg itself
// decodes from the file it wrote in the same run (framemd5 per frame).
#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video/video_source_interface.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "media/engine/internal_decoder_factory.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "rtc_base/event.h"
#include "system_wrappers/include/field_trial.h"
#include "test/loopback_udp_receiver.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// The recorder signals once this many pictures have been rendered, and the reference file must
// also hold exactly this many frames.
constexpr int kFrames = 45;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The SSRC ffmpeg stamps on its RTP and the one the stream is configured to receive.
constexpr uint32_t kSsrc = 0x2468ACE0;
constexpr int kPayloadType = 102;
// Deadline for the whole ffmpeg sending run.
constexpr int64_t kDeadlineMs = 60000;


// libvpx for VP8, the built-in software decoders for the rest.
class ClipDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override {
    // VP8 goes to libvpx; every other format goes to the built-in factory.
    if (format.name == "VP8") return CreateLibvpxVp8Decoder();
    return internal_.CreateVideoDecoder(format);
  }

 private:
  InternalDecoderFactory internal_;
};

// Keeps every rendered picture as packed I420.
class YuvRecorder : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    // Converts whatever buffer the decoder produced, so every picture is packed from I420 planes.
    rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
    Bytes packed;
    // Copies only `width` bytes per row and drops the stride padding, giving the rawvideo yuv420p
    // layout ffmpeg reads; a 320x240 picture packs to 76800 luma plus 2 × 19200 chroma, 115200
    // bytes.
    auto append = [&packed](const uint8_t* plane, int stride, int width, int height) {
      for (int row = 0; row < height; ++row) {
        packed.insert(packed.end(), plane + row * stride, plane + row * stride + width);
      }
    };
    append(i420->DataY(), i420->StrideY(), i420->width(), i420->height());
    append(i420->DataU(), i420->StrideU(), i420->ChromaWidth(), i420->ChromaHeight());
    append(i420->DataV(), i420->StrideV(), i420->ChromaWidth(), i420->ChromaHeight());
    // Packing happens outside the lock; only the shared lists are guarded, because OnFrame and the
    // test thread's reads run on different threads.
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(frame.width(), frame.height());
    pictures_.push_back(std::move(packed));
    // The event fires when the count reaches 45; any later frames are still recorded.
    if (pictures_.size() >= static_cast<size_t>(kFrames)) all_.Set();
  }
  bool WaitForAll(int timeout_ms) { return all_.Wait(timeout_ms); }
  // Returns a copy taken under the lock, so callers never see a list in the middle of an append.
  std::vector<Bytes> pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  std::vector<std::pair<int, int>> sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> pictures_;
  std::vector<std::pair<int, int>> sizes_;
  rtc::Event all_;
};

class NullTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};


// The md5 column of ffmpeg's framemd5 output, one entry per frame.
std::vector<std::string> FrameMd5s(const std::string& input_options) {
  // Stderr is discarded, so only the framemd5 lines on stdout are parsed.
  const ::test::CommandResult result = ::test::RunCommand("ffmpeg -hide_banner -loglevel error " + input_options +
                                          " -f framemd5 - 2>/dev/null");
  std::vector<std::string> md5s;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // Header lines starting with '#' and blank lines carry no frame.
    if (line.empty() || line[0] == '#') continue;
    // The md5 is the last comma-separated field of each line.
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    // Strips the spaces ffmpeg leaves after the comma.
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

// Decoder dumps go to "<trial value>/..." relative to the working directory;
// the trial's value when on is "Enabled".
class ScopedDecoderDumps {
 public:
  explicit ScopedDecoderDumps(const std::string& dir) : dir_(dir) {
    char cwd[4096] = {};
    // If getcwd fails, previous_ stays empty and the destructor does not change back.
    if (getcwd(cwd, sizeof(cwd)) != nullptr) previous_ = cwd;
    // The dump directory is named after the trial's value, because dumps are written to "<trial
    // value>/" under the working directory.
    mkdir((dir + "/Enabled").c_str(), 0755);
    // Changing into the temporary directory makes that relative path resolve inside it.
    EXPECT_EQ(chdir(dir.c_str()), 0);
    ReplaceFieldTrials(kTrials);
  }
  ~ScopedDecoderDumps() {
    // The trial is cleared before the old working directory is restored.
    ReplaceFieldTrials("");
    if (!previous_.empty()) {
      EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    DIR* listing = opendir((dir_ + "/Enabled").c_str());
    // A missing directory yields an empty list, which the file-count assertion then reports.
    if (listing == nullptr) return files;
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      // Only names longer than four characters that end in ".ivf" count as dumps.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ivf") == 0) {
        files.push_back(dir_ + "/Enabled/" + name);
      }
    }
    closedir(listing);
    return files;
  }

 private:
  static constexpr const char* kTrials = "VRTC-DecoderDataDumpDirectory/Enabled/";
  const std::string dir_;
  std::string previous_;
};

// One row per codec: the test name suffix, the SDP codec name, ffmpeg's encoder options, the
// container and extension of the reference file, and the codec name ffprobe should report for the
// dump.
struct ClipCase {
  const char* name;
  const char* codec_name;
  const char* encoder_options;
  const char* file_format;
  const char* probe_codec;
};

class VideoReceiveStreamFfmpegTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(VideoReceiveStreamFfmpegTest, CallRendersWhatFfmpegDecodes) {
  if (::test::FindTool("ffmpeg").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  }
  const ClipCase& clip = GetParam();
  ::test::TempDir dir("video_receive_stream_ffmpeg");

  // Created before the call and the stream, so the trial is already in effect when they are built.
  ScopedDecoderDumps dumps(dir.path());
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  CallConfig call_config(nullptr);
  call_config.task_queue_factory = task_queue_factory.get();
  std::unique_ptr<Call> call(Call::Create(call_config));

  NullTransport rtcp;
  // (The dumps directory is relative: the working directory is the test's.)
  ClipDecoderFactory decoder_factory;
  YuvRecorder renderer;
  VideoReceiveStream::Config config(&rtcp);
  config.rtp.remote_ssrc = kSsrc;
  config.rtp.local_ssrc = 1;
  config.renderer = &renderer;
  config.enable_prerenderer_smoothing = false;
  VideoReceiveStream::Decoder decoder;
  decoder.decoder_factory = &decoder_factory;
  decoder.video_format = SdpVideoFormat(clip.codec_name);
  // Only H264 is given format parameters here; VP8 needs none.
  if (std::string(clip.codec_name) == "H264") {
    decoder.video_format.parameters = {{"packetization-mode", "1"},
                                       {"profile-level-id", "42e01f"},
                                       {"level-asymmetry-allowed", "1"}};
  }
  decoder.payload_type = kPayloadType;
  config.decoders.push_back(decoder);
  // The call owns the stream until DestroyVideoReceiveStream below.
  VideoReceiveStream* stream = call->CreateVideoReceiveStream(config);
  ASSERT_NE(stream, nullptr);
  // The call hands out the stream stopped; the media channel starts it.
  auto* receive_stream = dynamic_cast<internal::VideoReceiveStream*>(stream);
  // The cast also confirms that the call created the internal stream this test is about.
  ASSERT_NE(receive_stream, nullptr);
  receive_stream->Start();

  ::test::FfmpegRtpClip ffmpeg_clip;
  ffmpeg_clip.width = kWidth;
  ffmpeg_clip.height = kHeight;
  ffmpeg_clip.frames = kFrames;
  ffmpeg_clip.encoder_options = clip.encoder_options;
  ffmpeg_clip.ssrc = kSsrc;
  ffmpeg_clip.payload_type = kPayloadType;
  ffmpeg_clip.file_format = clip.file_format;
  // ffmpeg also writes the same encoding to this file, which is the reference the rendered
  // pictures are compared with.
  ffmpeg_clip.file_path = dir.path() + "/clip." + clip.file_format;
  const std::string& file_path = ffmpeg_clip.file_path;
  const ::test::FfmpegRtpRun run = ::test::SendFfmpegClipOverRtp(
      dir.path() + "/ffmpeg.log", ffmpeg_clip, kDeadlineMs, [&](Bytes datagram) {
        call->Receiver()->DeliverPacket(
            MediaType::VIDEO, rtc::CopyOnWriteBuffer(datagram.data(), datagram.size()), -1);
      });
  const size_t datagrams = run.datagrams;
  const std::string& ffmpeg_log = run.log;
  // On failure, ffmpeg's log is shown with the assertion.
  ASSERT_GT(datagrams, 0u) << ffmpeg_log;
  // The failure message reports how many pictures did arrive.
  EXPECT_TRUE(renderer.WaitForAll(10000)) << renderer.pictures().size() << " rendered";
  receive_stream->Stop();

  const std::vector<Bytes> pictures = renderer.pictures();
  // Every rendered picture must have the clip's full 320x240 size.
  for (const auto& size : renderer.sizes()) EXPECT_EQ(size, std::make_pair(kWidth, kHeight));
  const std::string yuv_path = dir.path() + "/rendered.yuv";
  {
    // Scoped so the file is flushed and closed before ffmpeg reads it back.
    std::ofstream yuv(yuv_path, std::ios::binary);
    for (const Bytes& picture : pictures) {
      yuv.write(reinterpret_cast<const char*>(picture.data()),
                static_cast<std::streamsize>(picture.size()));
    }
  }
  // The rendered pictures are hashed by ffmpeg too, so both lists are produced the same way.
  const std::vector<std::string> rendered = FrameMd5s(
      "-f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
      " -i " + ::test::ShellQuoted(yuv_path));
  const std::vector<std::string> expected = FrameMd5s("-i " + ::test::ShellQuoted(file_path));
  ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
  // Whole-list equality also checks frame order and count.
  EXPECT_EQ(rendered, expected);
  // The stream is destroyed before its dump file is inspected.
  call->DestroyVideoReceiveStream(stream);

  // The decoder's dump is a valid IVF file holding every frame.
  const std::vector<std::string> files = dumps.Files();
  // Exactly one dump is expected for the one stream.
  ASSERT_EQ(files.size(), 1u);
  // The SSRC appears in decimal in the dump's name: 0x2468ACE0 is written as 610839776.
  EXPECT_NE(files[0].find("/vrtc_receive_stream_" + std::to_string(kSsrc) + "-"),
            std::string::npos);
  // ffprobe decodes the whole dump to count its frames, and csv=p=0 prints
  // "codec,width,height,frames".
  const ::test::CommandResult probe = ::test::RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
      ::test::ShellQuoted(files[0]));
  EXPECT_EQ(probe.exit_status, 0);
  // For the VP8 case the expected line is "vp8,320,240,45".
  EXPECT_EQ(probe.output, std::string(clip.probe_codec) + "," + std::to_string(kWidth) + "," +
                              std::to_string(kHeight) + "," + std::to_string(kFrames) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoReceiveStreamFfmpegTest,
    ::testing::Values(
        ClipCase{"vp8", "VP8", "-c:v libvpx -b:v 600k -g 1000 -deadline realtime", "ivf", "vp8"},
        ClipCase{"h264", "H264",
                 "-c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline -g 1000 "
                 "-bf 0 -x264-params repeat-headers=1",
                 "h264", "h264"}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrtc
