// Checks the frame adapter's scale search and the simulcast rate
// interpolation against independent Python models of the same rules, run by
// Debian's interpreter.
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "gtest/gtest.h"
#include "media/base/video_adapter.h"
#include "media/engine/internal/simulcast_format.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace rtcmedia {
namespace {

// Reads "width height target max" lines and prints "out_w out_h" per line:
// the 2/3-and-3/4 ladder from the frame size, the closest count to the target
// not above the maximum, rounded to the reduced denominator.
constexpr char kScaleModel[] = R"py(
import sys
from math import gcd

def scale(w, h, target, maximum):
    p = w * h
    if target >= p:
        return 1, 1
    target = max(target, 0)
    if w % 9 == 0 and h % 9 == 0:
        n, d = 36, 36
    elif w % 3 == 0 and h % 3 == 0:
        n, d = 6, 6
    else:
        n, d = 1, 1
    best = (1, 1)
    best_diff = abs(p - target) if p <= maximum else 2**31 - 1
    while n * n * p // (d * d) > target:
        if n % 3 == 0 and d % 2 == 0:
            n, d = n // 3, d // 2
        else:
            n, d = n * 3, d * 4
        px = n * n * p // (d * d)
        if px <= maximum and abs(px - target) < best_diff:
            best, best_diff = (n, d), abs(px - target)
    g = gcd(*best)
    return best[0] // g, best[1] // g

def round_to(v, m, limit):
    up = -(-v // m) * m
    return up if up <= limit else limit // m * m

out = []
for line in open(sys.argv[1]):
    w, h, target, maximum = map(int, line.split())
    if maximum <= 0:
        out.append("drop")
        continue
    n, d = scale(w, h, min(target, maximum), maximum)
    cw, ch = round_to(w, d, w), round_to(h, d, h)
    out.append("%d %d" % (cw // d * n, ch // d * n))
print("\n".join(out))
)py";

// Reads "width height lowres codec" lines and prints "layers max target min"
// per line, interpolating the two rows around the pixel count.
constexpr char kSimulcastModel[] = R"py(
import sys
A = [(3840,2160,4,15000,10000,2000),(2560,1440,4,8000,5500,1200),(1920,1080,4,5000,2500,800),
     (1280,720,4,2500,1200,600),(960,540,4,1200,800,350),(640,360,4,700,400,150),
     (480,270,2,450,300,150),(320,180,2,200,150,30),(160,90,1,150,100,30),(0,0,1,0,0,30)]
B = [(3840,2160,4,10000,5400,1300),(2560,1440,4,5400,3000,800),(1920,1080,4,3367,3367,769),
     (1280,720,4,1524,1524,481),(960,540,4,879,879,337),(640,360,4,420,420,193),
     (480,270,2,257,257,121),(320,180,2,142,142,30),(160,90,1,100,70,30),(0,0,1,0,0,30)]
import struct
def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]
out = []
for line in open(sys.argv[1]):
    w, h, lowres, codec = map(int, line.split())
    rows = [list(r) for r in (B if codec in (2, 3, 5) else A)]
    if not lowres:
        rows[-1][3:6] = rows[-2][3:6]
    p = w * h
    i = next(k for k, r in enumerate(rows) if p >= r[0] * r[1])
    if i == 0:
        r = rows[0]
        out.append("%d %d %d %d" % (r[2], r[3], r[4], r[5]))
        continue
    up, at = rows[i - 1], rows[i]
    pu, pa = up[0] * up[1], at[0] * at[1]
    rate = f32((pu - p) / f32(pu - pa))
    layers = up[2] if 0.1 > rate else at[2]
    vals = [int((1 - rate) * up[k] + rate * at[k]) for k in (3, 4, 5)]
    out.append("%d %d %d %d" % (layers, vals[0], vals[1], vals[2]))
print("\n".join(out))
)py";

// An empty path from FindTool means the interpreter is missing, and the model tests then skip.
bool PythonAvailable() { return !test::FindTool("/usr/bin/python3").empty(); }

// One input line of the scale model: the frame size, the target pixel count and the maximum pixel
// count.
struct ScaleCase {
  int width, height, target, max;
};

std::vector<ScaleCase> ScaleCases() {
  std::vector<ScaleCase> cases;
  // 1920x1080 starts the ladder at 6/6, since both sides divide by 3 but 1920 not by 9. 1280x720
  // and 640x480 start at 1/1.
  const int sizes[][2] = {{1280, 720}, {1920, 1080}, {640, 480}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    const int64_t p = static_cast<int64_t>(w) * h;
    // Every value where a decision can flip: the pixel counts of all ladder
    // steps and the midpoints between them, each with its neighbours; plus a
    // regular sweep over the whole range.
    std::vector<int64_t> marks;
    int64_t n = 1, d = 1;
    // Uses the same starting fraction as the model: 36/36 when both sides divide by 9, 6/6 when
    // both divide by 3, otherwise 1/1.
    if (w % 3 == 0 && h % 3 == 0) n = d = (w % 9 == 0 && h % 9 == 0) ? 36 : 6;
    std::vector<int64_t> counts = {p};
    // Walks the model's ladder down to a zero pixel count, each step alternately times 3/4 and
    // times 2/3. From 1/1 the scales run 3/4, 1/2, 3/8, 1/4 and so on. For 1280x720 (921600
    // pixels) that gives 518400, then 230400.
    while (n * n * p / (d * d) > 0) {
      if (n % 3 == 0 && d % 2 == 0) {
        n /= 3;
        d /= 2;
      } else {
        n *= 3;
        d *= 4;
      }
      counts.push_back(n * n * p / (d * d));
    }
    // The midpoint between two counts is where the choice of the count closest to the target can
    // switch between those two scales.
    for (size_t i = 0; i < counts.size(); ++i) {
      marks.push_back(counts[i]);
      for (size_t j = i + 1; j < counts.size(); ++j) marks.push_back((counts[i] + counts[j]) / 2);
    }
    // A sweep every 997 pixels, up to just past the full frame, adds cases between the marks.
    for (int64_t t = 0; t <= p + 1000; t += 997) marks.push_back(t);
    for (int64_t m : marks) {
      // Each mark and its two neighbours runs twice: once with no maximum and once with the
      // maximum equal to the target, which makes the maximum the binding limit. At mark 0 the
      // neighbour -1 gives a non-positive maximum, which the model reports as "drop".
      for (int64_t delta = -1; delta <= 1; ++delta) {
        // Every mark is at most the frame's pixel count plus about 1000, so the narrowing to int
        // keeps the value.
        const int t = static_cast<int>(m + delta);
        cases.push_back({w, h, t, std::numeric_limits<int>::max()});
        cases.push_back({w, h, t, t});
      }
    }
  }
  return cases;
}

TEST(VideoLayoutReferenceTest, ScaleSearchMatchesPythonModel) {
  if (!PythonAvailable()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  const std::vector<ScaleCase> cases = ScaleCases();
  std::ostringstream input;
  for (const ScaleCase& c : cases) input << c.width << " " << c.height << " " << c.target << " " << c.max << "\n";
  // All cases go to one interpreter run. Its output lines follow the input order, so the loop
  // below pairs them by position.
  const test::CommandResult result = test::RunPythonScript(kScaleModel, input.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream expected(result.output);
  size_t checked = 0;
  for (const ScaleCase& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    // A fresh adapter per case keeps earlier wants and frames out of the result.
    VideoAdapter adapter;
    rtc::VideoSinkWants wants;
    wants.max_pixel_count = c.max;
    wants.target_pixel_count = c.target;
    wants.aggregates.emplace();
    adapter.OnSinkWants(wants);
    int cw, ch, ow = 0, oh = 0;
    const bool kept = adapter.AdaptFrameResolution(c.width, c.height, 0, &cw, &ch, &ow, &oh);
    // A dropped frame is compared against the model's "drop" line.
    const std::string got = kept ? std::to_string(ow) + " " + std::to_string(oh) : "drop";
    ASSERT_EQ(line, got) << c.width << "x" << c.height << " target " << c.target << " max " << c.max;
    if (kept) {
      // Properties: within the maximum, and the picture's shape kept to
      // within a pixel. Below 16 pixels a side the crop's rounding to the
      // large denominator distorts the shape (e.g. 1280x720 -> 30x15); no
      // encoder layer is that small.
      EXPECT_LE(static_cast<int64_t>(ow) * oh, static_cast<int64_t>(c.max));
      if (ow < 16 || oh < 16) continue;
      ++checked;
      // The shape check cross-multiplies the output and input sizes. For example, 1920x1080 to
      // 640x360 gives 640*1080 - 360*1920 = 0, within the bound of 3000.
      EXPECT_LE(std::abs(static_cast<int64_t>(ow) * c.height - static_cast<int64_t>(oh) * c.width),
                static_cast<int64_t>(c.width) + c.height)
          << c.width << "x" << c.height << " -> " << ow << "x" << oh;
    }
  }
  // Makes sure the property checks actually ran for many cases instead of nearly all outputs
  // falling below 16 pixels a side.
  EXPECT_GT(checked, 3000u);
}

TEST(VideoLayoutReferenceTest, AlignedOutputsAreMultiplesOfTheAlignment) {
  for (int alignment : {2, 4, 16}) {
    // Targets from 1000 up to below 1280*720 (921600), in steps of 9973, ask the adapter to
    // downscale a 1280x720 frame. Both output sides must be whole multiples of the alignment.
    for (int target = 1000; target < 921600; target += 9973) {
      VideoAdapter adapter(alignment);
      rtc::VideoSinkWants wants;
      wants.target_pixel_count = target;
      wants.aggregates.emplace();
      adapter.OnSinkWants(wants);
      int cw, ch, ow, oh;
      // ASSERT ends the sweep on a dropped frame, because ow and oh would then not be filled in.
      ASSERT_TRUE(adapter.AdaptFrameResolution(1280, 720, 0, &cw, &ch, &ow, &oh));
      EXPECT_EQ(0, ow % alignment) << alignment << " " << target;
      EXPECT_EQ(0, oh % alignment) << alignment << " " << target;
    }
  }
}

TEST(VideoLayoutReferenceTest, SimulcastInterpolationMatchesPythonAndIsMonotone) {
  if (!PythonAvailable()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  struct Case {
    int width, height;
    bool lowres;
    int codec;
  };
  std::vector<Case> cases;
  // The codec values go as plain integers to both the model and InterpolateSimulcastFormat. The
  // model uses its second table for 2, 3 and 5.
  for (int codec : {1, 2}) {
    for (int lowres : {0, 1}) {
      // Widths run from 16 to 4096 in steps of 16, with heights of w*9/16 (for example 1280x720).
      // Each of the four codec and lowres sweeps therefore runs in increasing size.
      for (int w = 16; w <= 4096; w += 16) cases.push_back({w, w * 9 / 16, lowres != 0, codec});
    }
  }
  std::ostringstream input;
  for (const Case& c : cases) input << c.width << " " << c.height << " " << c.lowres << " " << c.codec << "\n";
  const test::CommandResult result = test::RunPythonScript(kSimulcastModel, input.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream expected(result.output);
  int previous_max = 0;
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    const internal::SimulcastFormat f = internal::InterpolateSimulcastFormat(
        c.width, c.height, absl::nullopt, c.lowres, static_cast<vrtc::VideoCodecType>(c.codec));
    std::ostringstream got;
    got << f.max_layers << " " << f.max_bitrate_kbps << " " << f.target_bitrate_kbps << " "
        << f.min_bitrate_kbps;
    // The comparison is textual, so the model's integer truncation and single-precision rate must
    // yield exactly the same numbers.
    ASSERT_EQ(line, got.str()) << c.width << "x" << c.height << " lowres " << c.lowres
                               << " codec " << c.codec;
    // Rates never fall as the picture grows (within one sweep).
    if (c.width == 16) previous_max = 0;
    EXPECT_GE(f.max_bitrate_kbps, previous_max) << c.width;
    previous_max = f.max_bitrate_kbps;
  }
}

}  // namespace
}  // namespace rtcmedia
