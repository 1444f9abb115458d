// Pushed-frame assembly against clips made by ffmpeg's x264: access unit
// delimiters, four slices per picture (3-byte start codes after the first),
// and parameter sets only in front of the first IDR picture. ffmpeg's
// trace_headers gives the access units and their NAL unit types; a plain
// start-code scan in Python gives the byte ranges.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"

namespace vexo {
namespace client {
namespace room {
namespace {

using nlohmann::json;

// Input: the directory. Makes clip.h264, strips the parameter sets after the
// first IDR into stripped.h264, and prints one JSON list of access units.
const char kScript[] = R"PY(
import json, re, subprocess, sys
d = open(sys.argv[1]).read().strip()
subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                "-i", "testsrc=size=320x240:rate=30", "-frames:v", "7", "-c:v", "libx264",
                "-g", "3", "-bf", "0", "-x264-params", "slices=4:aud=1", "-f", "h264",
                d + "/clip.h264", "-y"], check=True)
data = open(d + "/clip.h264", "rb").read()

def units(buf):
    starts = [m.start() for m in re.finditer(b"\x00\x00\x01", buf)]
    out = []
    for i, s in enumerate(starts):
        begin = s - 1 if s > 0 and buf[s - 1] == 0 else s
        payload = s + 3
        end = starts[i + 1] if i + 1 < len(starts) else len(buf)
        if i + 1 < len(starts) and buf[end - 1] == 0:
            end -= 1
        out.append((begin, payload, end))
    return out

seen = set()
kept = b""
for begin, payload, end in units(data):
    t = data[payload] & 0x1F
    if t in (7, 8):
        if t in seen:
            continue
        seen.add(t)
    kept += data[begin:end]
open(d + "/stripped.h264", "wb").write(kept)

trace = subprocess.run(["ffmpeg", "-hide_banner", "-i", d + "/stripped.h264", "-c", "copy",
                        "-bsf:v", "trace_headers", "-f", "null", "-"],
                       capture_output=True, text=True).stderr
names = {"Access Unit Delimiter": 9, "Sequence Parameter Set": 7, "Picture Parameter Set": 8,
         "Supplemental Enhancement Information": 6, "Slice Header": None}
packets = []
for line in trace.splitlines():
    m = re.search(r"\] Packet: (\d+) bytes(, key frame)?", line)
    if m:
        packets.append({"size": int(m.group(1)), "key": bool(m.group(2)), "types": []})
        continue
    m = re.search(r"\] ([A-Za-z ]+)$", line)
    if m and packets and m.group(1) in names:
        packets[-1]["types"].append(names[m.group(1)])
offset = 0
for p in packets:
    chunk = kept[offset:offset + p["size"]]
    found = units(chunk)
    p["nalus"] = [[payload, end - payload] for begin, payload, end in found]
    # A slice is an IDR (5) in key pictures, else a non-IDR slice (1).
    p["types"] = [(5 if p["key"] else 1) if t is None else t for t in p["types"]]
    p["scanned"] = [chunk[payload] & 0x1F for begin, payload, end in found]
    offset += p["size"]
print(json.dumps({"packets": packets, "total": offset, "file": len(kept)}))
)PY";

// Runs the script, loads stripped.h264, and feeds each ffmpeg packet in turn to AssembleH264Frame,
// carrying the SPS and PPS vectors across packets. It compares key flags and fragment tables with
// the script's scan. Without ffmpeg or python3 the test is skipped.
TEST(PushedFrameFfmpegTest, FragmentsMatchFfmpegsAccessUnits) {
  if (test::FindTool("ffmpeg").empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is missing");
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The directory path is the script's input. Its stdout is one JSON object, which is parsed next.
  const test::CommandResult result = test::RunPythonScript(kScript, dir.path());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  const json reference = json::parse(result.output);
  // Packet sizes must add up to the file length; otherwise the per-packet offsets below would
  // drift.
  ASSERT_EQ(reference["total"], reference["file"]) << "ffmpeg's packets cover the clip";
  std::ifstream in(dir.path() + "/stripped.h264", std::ios::binary);
  const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json& packets = reference["packets"];
  // Seven frames were encoded without B-frames, so there are seven packets.
  ASSERT_EQ(packets.size(), 7u);

  // These vectors live across all packets: assembly stores the sets from the first IDR in them and
  // puts them in front of later bare IDRs.
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  size_t offset = 0;
  int idr = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const json& packet = packets[i];
    const size_t size = packet["size"].get<size_t>();
    EXPECT_EQ(packet["types"], packet["scanned"]) << "ffmpeg and the scan see the same units";
    // Packets lie back to back in the clip, so offset advances by each packet's size.
    PushedH264Frame frame = AssembleH264Frame(clip.data() + offset, size, &sps, &pps);
    EXPECT_EQ(frame.key, packet["key"].get<bool>());
    // A later IDR picture gets the stored parameter sets in front.
    size_t shift = 0;
    std::vector<std::pair<size_t, size_t>> expected;
    // idr counts key packets. Only the second and later ones get the stored sets, because the
    // first carries its own.
    if (packet["key"].get<bool>() && idr++ > 0) {
      ASSERT_FALSE(sps.empty());
      // The stored sets are expected with 4-byte start codes. The SPS payload starts at 4 and the
      // PPS payload at sps.size() + 4, and every scanned offset moves by both sizes.
      expected.emplace_back(4, sps.size() - 4);
      expected.emplace_back(sps.size() + 4, pps.size() - 4);
      shift = sps.size() + pps.size();
    }
    for (const json& nalu : packet["nalus"]) {
      expected.emplace_back(nalu[0].get<size_t>() + shift, nalu[1].get<size_t>());
    }
    std::vector<std::pair<size_t, size_t>> got;
    for (const auto& nalu : frame.nalus) got.emplace_back(nalu.payload_start_offset, nalu.payload_size);
    EXPECT_EQ(got, expected);
    // The buffer grows by exactly the sets put in front.
    EXPECT_EQ(frame.buffer.size(), size + shift);
    offset += size;
  }
  // -g 3 over 7 frames gives key frames at 0, 3 and 6.
  EXPECT_EQ(idr, 3);
}

// Checks RtpTimestampOfCaptureMs against Python's exact integer value of ms * 90 mod 2^32.
TEST(PushedFrameFfmpegTest, RtpTimestampsOnTheNinetyKilohertzClock) {
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // RFC 6184: 90 kHz; the 32-bit field wraps.
  const test::CommandResult result = test::RunPythonScript(
      "import sys\nprint(' '.join(str((ms * 90) % 2**32) for ms in [0, 1, 33, 1000, 47721858, 47721859, "
      "10**12]))\n",
      "");
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::string ours;
  for (int64_t ms : {int64_t{0}, int64_t{1}, int64_t{33}, int64_t{1000}, int64_t{47721858}, int64_t{47721859},
                     int64_t{1000000000000}}) {
    // Example: 47721858 ms gives 4294967220, just under 2^32; one ms more gives 4294967310, which
    // wraps to 14.
    ours += (ours.empty() ? "" : " ") + std::to_string(RtpTimestampOfCaptureMs(ms));
  }
  // Python's print adds a trailing newline, so one is appended here.
  EXPECT_EQ(ours + "\n", result.output);
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
