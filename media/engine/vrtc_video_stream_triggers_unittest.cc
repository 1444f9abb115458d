// Runs long pseudo-random sequences of parameter changes through the video
// stream holders and checks how often they rebuilt or reconfigured the call's
// streams against an independent Python model of the trigger rules, run by
// Debian's interpreter.
#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/base/codec.h"
#include "media/engine/test/fake_video_call.h"
#include "media/engine/vrtc_video_receive_stream.h"
#include "media/engine/vrtc_video_send_stream.h"
#include "rtc_base/vexo_global_config.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Reads one operation a line and prints the running totals after it.
// Send: "sp R E M X B C K" (flags: RTCP mode, extensions, MID, extmap-allow-
// mixed, bandwidth, conference mode, codec present), "rtp KIND" (one RTP
// parameter change of KIND), "opt S N" (screencast toggled, noise reduction
// changed); prints "created reconfigured".
// Receive: "ssrc NEW", "fb CHANGED", "rp C E F S Q" (codecs, extensions,
// FlexFEC, RS-FEC, RQ-FEC payload type); prints "video flexfec rsfec rqfec"
// creations, every FEC configuration being complete.
constexpr char kTriggerModel[] = R"py(
import sys
send = [1, 0]
recv = [1, 1, 1, 1]
out = []
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op, a = f[0], [int(x) if x.lstrip('-').isdigit() else x for x in f[1:]]
    if op == 'sp':
        r, e, m, x, b, c, k = a
        if b:
            send[1] += 1
        if k or c or r or e or m or x:
            send[0] += 1
        out.append('%d %d' % tuple(send))
    elif op == 'rtp':
        if a[0] in ('active', 'max', 'min', 'fps', 'prio', 'scale'):
            send[1] += 1
        out.append('%d %d' % tuple(send))
    elif op == 'opt':
        s, n = a
        if s:
            send[0] += 1
        if n:
            send[1] += 1
        out.append('%d %d' % tuple(send))
    elif op in ('ssrc', 'fb'):
        if a[0]:
            recv = [v + 1 for v in recv]
        out.append('%d %d %d %d' % tuple(recv))
    elif op == 'rp':
        c, e, fl, s, q = a
        recv[0] += 1 if (c or e) else 0
        recv[1] += 1 if (e or fl) else 0
        recv[2] += 1 if (e or s) else 0
        recv[3] += 1 if (e or q) else 0
        out.append('%d %d %d %d' % tuple(recv))
print('\n'.join(out))
)py";

// A fixed linear congruential sequence: the same script on every run.
class Script {
 public:
  // Any seed is accepted. The state alone fixes the whole sequence, so changing a seed, or the
  // number or order of Next calls, changes every later operation.
  explicit Script(uint32_t seed) : state_(seed) {}
  // Returns a value below bound, which must be nonzero, taken from the high 24 bits of the state,
  // since the low bits of a power-of-two-modulus generator cycle with short periods.
  uint32_t Next(uint32_t bound) {
    // Wrapping 32-bit multiply-add. With seed 77 the first state is 1142072648, which shifts to
    // 4461221, so Next(3) returns 2.
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }
  // True for one value in three, so each flag is set about a third of the time and one operation
  // often carries several flags.
  bool Flag() { return Next(3) == 0; }

 private:
  uint32_t state_;
};

// Every call uses payload type 96 and RTX payload type 97, so switching between VP8 and H264
// changes only the codec name.
CodecSettings Codec(const std::string& name) {
  CodecSettings settings;
  settings.codec = VideoCodec(96, name);
  settings.rtx_payload_type = 97;
  return settings;
}

// Both tests skip rather than fail without this interpreter, since the expected totals come only
// from the Python model.
bool PythonAvailable() { return !test::FindTool("/usr/bin/python3").empty(); }

// The fake call counts stream creations and reconfigurations; the model starts from one created
// send stream and no reconfigurations, which is the state the holder's construction is expected to
// leave.
TEST(VideoStreamTriggersTest, SendHolderMatchesTheModel) {
  if (!PythonAvailable()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  FakeVideoCall call;
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  StreamParams params;
  // Three simulcast SSRCs, each with an RTX partner ten above, give the three encodings that the
  // random index 0..2 in the RTP branch relies on.
  for (uint32_t ssrc : {1u, 2u, 3u}) {
    params.add_ssrc(ssrc);
    params.AddFidSsrc(ssrc, ssrc + 10);
  }
  params.ssrc_groups.push_back(SsrcGroup(kSimSsrcGroupSemantics, {1, 2, 3}));
  VrtcVideoSendStream stream(&call, params, vrtc::VideoSendStream::Config(nullptr), VideoOptions(),
                             true, -1, Codec("VP8"), absl::nullopt, VideoSendParameters(),
                             global.get());
  stream.SetSend(true);

  Script script(20261215);
  std::ostringstream ops;
  std::vector<std::string> got;
  // These mirror the last value sent for each field, so every flagged change flips or advances it
  // and never resends the same value.
  bool reduced = false, mixed = false, conference = false, screencast = false, noise = false;
  bool vp8 = true, ext = false, prio_high = false;
  int mid = 0, bandwidth = 500000, max_bitrate = 300000;
  // Each iteration applies one of three operation kinds, writes the matching model line to ops and
  // records the call's totals, so got and the model output line up one to one.
  for (int i = 0; i < 400; ++i) {
    const uint32_t kind = script.Next(3);
    if (kind == 0) {
      SendParameterChanges changes;
      const bool r = script.Flag(), e = script.Flag(), m = script.Flag(), x = script.Flag(),
                 b = script.Flag(), c = script.Flag(), k = script.Flag();
      // The assignment inside the condition flips reduced first, and the new mode is then chosen
      // from it.
      if (r) changes.rtcp_mode = (reduced = !reduced) ? vrtc::RtcpMode::kReducedSize : vrtc::RtcpMode::kCompound;
      if (e) {
        ext = !ext;
        // Extensions alternate between an empty list and one holding the MID extension with id 3,
        // so every flagged step differs from the last.
        changes.rtp_header_extensions = std::vector<vrtc::RtpExtension>();
        if (ext) changes.rtp_header_extensions->push_back(vrtc::RtpExtension(vrtc::RtpExtension::kMidUri, 3));
      }
      if (m) changes.mid = "m" + std::to_string(++mid);
      if (x) changes.extmap_allow_mixed = (mixed = !mixed);
      // Bandwidth grows by 10000 per flagged step, first to 510000. The model counts this as one
      // reconfiguration, while any of the other six flags counts as one recreation however many
      // are set.
      if (b) changes.max_bandwidth_bps = (bandwidth += 10000);
      if (c) changes.conference_mode = (conference = !conference);
      if (k) changes.send_codec = Codec((vp8 = !vp8) ? "VP8" : "H264");
      stream.SetSendParameters(changes);
      ops << "sp " << r << " " << e << " " << m << " " << x << " " << b << " " << c << " " << k << "\n";
    } else if (kind == 1) {
      // The model reconfigures on "active", "max", "prio" and "fps" and expects neither counter to
      // move for "degradation".
      static const char* const kKinds[] = {"active", "max", "prio", "degradation", "fps"};
      const char* what = kKinds[script.Next(5)];
      // Starting from the stream's current parameters means only the chosen field differs. index
      // picks one of the three encodings, though "prio" always edits the first.
      vrtc::RtpParameters parameters = stream.rtp_parameters();
      const size_t index = script.Next(3);
      const std::string name = what;
      if (name == "active") parameters.encodings[index].active = !parameters.encodings[index].active;
      if (name == "max") parameters.encodings[index].max_bitrate_bps = (max_bitrate += 1000);
      if (name == "prio") parameters.encodings[0].bitrate_priority = (prio_high = !prio_high) ? 2.0 : 1.0;
      if (name == "fps") {
        // An unset frame rate reads as 30, so the first change on an encoding sets 15, and later
        // ones alternate between 15 and 30.
        parameters.encodings[index].max_framerate =
            parameters.encodings[index].max_framerate.value_or(30) == 30 ? 15 : 30;
      }
      if (name == "degradation") {
        parameters.degradation_preference =
            parameters.degradation_preference == vrtc::DegradationPreference::BALANCED
                ? vrtc::DegradationPreference::MAINTAIN_FRAMERATE
                : vrtc::DegradationPreference::BALANCED;
      }
      // A rejected change stops the test, naming the kind, because the model would still have
      // counted it.
      ASSERT_TRUE(stream.ApplyRtpParameters(parameters).ok()) << name;
      ops << "rtp " << name << "\n";
    } else {
      // Options start empty each time, so only flagged fields are set. The model counts a
      // screencast toggle as a recreation and a noise-reduction toggle as a reconfiguration.
      const bool s = script.Flag(), n = script.Flag();
      VideoOptions options;
      if (s) options.is_screencast = (screencast = !screencast);
      if (n) options.video_noise_reduction = (noise = !noise);
      stream.SetVideoSend(&options, nullptr);
      ops << "opt " << s << " " << n << "\n";
    }
    // Totals are taken after every operation, so a mismatch points at the first step that
    // diverged.
    got.push_back(std::to_string(call.send_streams_created) + " " +
                  std::to_string(call.send_reconfigurations));
  }

  // The model reads the same operation lines. Streaming a bool writes 1 or 0, which the model
  // parses as integers.
  const test::CommandResult result = test::RunPythonScript(kTriggerModel, ops.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream expected(result.output);
  std::istringstream script_lines(ops.str());
  // Walks the recorded totals beside the model's lines and the operation lines. A short model
  // output fails at getline, and a mismatch prints the operation it followed.
  for (const std::string& line : got) {
    std::string want, op;
    ASSERT_TRUE(std::getline(expected, want));
    std::getline(script_lines, op);
    ASSERT_EQ(want, line) << "after: " << op;
  }
  // However many recreations happened, exactly one send stream is left in the call.
  EXPECT_EQ(1u, call.send_streams.size());
}

TEST(VideoStreamTriggersTest, ReceiveHolderMatchesTheModel) {
  if (!PythonAvailable()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  FakeVideoCall call;
  StreamParams params;
  params.add_ssrc(900);
  vrtc::VideoReceiveStream::Config config(nullptr);
  config.rtp.remote_ssrc = 900;
  // Builds a FEC configuration with the given payload type and remote SSRC, protecting media SSRC
  // 900.
  auto fec = [](int payload_type, uint32_t ssrc) {
    vrtc::FlexfecReceiveStream::Config fec_config;
    fec_config.payload_type = payload_type;
    fec_config.remote_ssrc = ssrc;
    fec_config.protected_media_ssrcs = {900};
    return fec_config;
  };
  // Built with three FEC configurations, so the model starts from one creation each of the video
  // stream and of the three FEC streams.
  VrtcVideoReceiveStream stream(&call, params, std::move(config), nullptr, false, {Codec("VP8")},
                                fec(112, 901), fec(110, 902), fec(111, 903));

  // With this seed the first operation is a receive-parameter change, since Next(3) first returns
  // 2.
  Script script(77);
  std::ostringstream ops;
  std::vector<std::string> got;
  uint32_t local_ssrc = 0;
  bool transport_cc = false;
  int payload_type = 100;
  for (int i = 0; i < 300; ++i) {
    const uint32_t kind = script.Next(3);
    if (kind == 0) {
      const bool change = script.Flag();
      if (change) ++local_ssrc;
      // The SSRC is set even when unchanged, which checks that resending it recreates nothing. The
      // model recreates all four streams only on an actual change.
      stream.SetLocalSsrc(local_ssrc);
      ops << "ssrc " << change << "\n";
    } else if (kind == 1) {
      const bool change = script.Flag();
      if (change) transport_cc = !transport_cc;
      // Only transport-cc varies; the other arguments stay fixed, so an unflagged call resends
      // identical feedback.
      stream.SetFeedbackParameters(false, false, transport_cc, vrtc::RtcpMode::kCompound);
      ops << "fb " << change << "\n";
    } else {
      RecvParameterChanges changes;
      const bool c = script.Flag(), e = script.Flag(), f = script.Flag(), s = script.Flag(),
                 q = script.Flag();
      // The extra Flag draw shifts the rest of the sequence. It can resend the current codec,
      // which the model still counts as a video-stream recreation.
      if (c) changes.codec_settings = std::vector<CodecSettings>{Codec(script.Flag() ? "VP8" : "H264")};
      // Always an empty list, yet the model counts it as recreating the video stream and all three
      // FEC streams.
      if (e) changes.rtp_header_extensions = std::vector<vrtc::RtpExtension>();
      // One shared counter gives each FEC payload-type change a value not used before, starting at
      // 101.
      if (f) changes.flexfec_payload_type = ++payload_type;
      if (s) changes.rsfec_payload_type = ++payload_type;
      if (q) changes.rqfec_payload_type = ++payload_type;
      stream.SetRecvParameters(changes);
      ops << "rp " << c << " " << e << " " << f << " " << s << " " << q << "\n";
    }
    got.push_back(std::to_string(call.receive_streams_created) + " " +
                  std::to_string(call.flexfec_created) + " " + std::to_string(call.rsfec_created) +
                  " " + std::to_string(call.rqfec_created));
  }
  const test::CommandResult result = test::RunPythonScript(kTriggerModel, ops.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream expected(result.output);
  std::istringstream script_lines(ops.str());
  for (const std::string& line : got) {
    std::string want, op;
    ASSERT_TRUE(std::getline(expected, want));
    std::getline(script_lines, op);
    ASSERT_EQ(want, line) << "after: " << op;
  }
  EXPECT_EQ(1u, call.receive_streams.size());
  // Recreations must leave exactly three FEC streams, no more.
  EXPECT_EQ(3u, call.fec_streams.size());
}

}  // namespace
}  // namespace rtcmedia
