/*
 * Checks the generated format tables in three ways: the checked-in tables source must equal what
 * the Python generator prints now, the spectrum model tables must hold the ordering rules the
 * coder relies on, and the coder's bytes must equal those of a Python transcription of the coding
 * rules. Both Python tests are skipped, not failed, when /usr/bin/python3 is absent. Random inputs
 * come from fixed seeds, so a failing trial repeats on every run.
 */
#include "modules/audio_coding/codecs/isac/bitstream/internal/bitstream_tables.h"

#include <math.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

namespace t = isac_bitstream_internal;

// The format tables are literals written by a Python generator; the two must
// stay in step, or regenerating would silently change the stream format.
TEST(IsacBitstreamTablesTest, CheckedInTablesMatchTheGenerator) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  // The generator writes the whole tables source to stdout; a non-zero exit shows its output as
  // the failure message.
  const test::CommandResult generated = test::RunCommand(
      "/usr/bin/python3 " + test::ShellQuoted(NORVANE_ISAC_BITSTREAM_GENERATOR));
  ASSERT_EQ(generated.exit_status, 0) << generated.output;
  std::ifstream file(NORVANE_ISAC_BITSTREAM_TABLES);
  ASSERT_TRUE(file.good());
  std::stringstream checked_in;
  checked_in << file.rdbuf();
  // Exact text comparison, so even a whitespace or formatting difference fails and asks for
  // regeneration.
  EXPECT_TRUE(generated.output == checked_in.str())
      << "regenerate bitstream_tables.cc with "
      << NORVANE_ISAC_BITSTREAM_GENERATOR;
}

// A table of `entries` bounds starting at 0, ending at 65535 and strictly rising gives each of its
// entries - 1 symbols a non-empty interval, as EncodeSymbols requires.
void ExpectValidCdf(const uint16_t* cdf, int entries, const std::string& name) {
  EXPECT_EQ(cdf[0], 0) << name;
  EXPECT_EQ(cdf[entries - 1], 65535) << name;
  for (int i = 1; i < entries; ++i) {
    EXPECT_LT(cdf[i - 1], cdf[i]) << name << " at " << i;
  }
}

TEST(IsacBitstreamTablesTest, SpectrumModelTablesAreUsable) {
  for (int order = 0; order < 6; ++order) {
    const std::string name = "reflection coefficient " + std::to_string(order);
    // A coefficient with `levels` quantiser levels has a table of levels + 1 bounds.
    const int levels = t::kIsacSpectrumRcLevelCounts[order];
    ExpectValidCdf(t::kIsacSpectrumRcCdfs[order], levels + 1, name);
    // The initial index is where DecodeOneStep starts its search, so it must name an existing
    // symbol.
    EXPECT_GE(t::kIsacSpectrumRcInitialIndices[order], 0) << name;
    EXPECT_LT(t::kIsacSpectrumRcInitialIndices[order], levels) << name;
    // There are levels - 1 thresholds, one between each pair of neighbouring levels.
    for (int j = 0; j + 1 < levels; ++j) {
      // Levels rise, stay inside (-1, 1), thresholds lie between them.
      EXPECT_LT(t::kIsacSpectrumRcLevelsQ15[order][j],
                t::kIsacSpectrumRcThresholdsQ15[order][j]);
      EXPECT_LE(t::kIsacSpectrumRcThresholdsQ15[order][j],
                t::kIsacSpectrumRcLevelsQ15[order][j + 1]);
    }
    EXPECT_GT(t::kIsacSpectrumRcLevelsQ15[order][0], -32768);
  }
  ExpectValidCdf(t::kIsacSpectrumGainCdf, t::kIsacSpectrumGainLevels + 1,
                 "gain");
  // The inverse gain must fall strictly as the gain index rises.
  for (int j = 0; j + 1 < t::kIsacSpectrumGainLevels; ++j) {
    EXPECT_GT(t::kIsacSpectrumInverseGainQ6[j],
              t::kIsacSpectrumInverseGainQ6[j + 1]);
    // The thresholds have one entry fewer than the levels, so only pairs up to index levels - 2
    // are compared; with 4 levels, thresholds 0..2 give the pairs (0,1) and (1,2).
    if (j + 2 < t::kIsacSpectrumGainLevels) {
      EXPECT_LT(t::kIsacSpectrumGainThresholdsQ20[j],
                t::kIsacSpectrumGainThresholdsQ20[j + 1]);
    }
  }
  // Entry [n-1][k] must be 32768 cos(n (k + 0.5) pi / 120) within 1; for n = 1 and k = 0 that is
  // about 32765.2.
  for (int n = 1; n <= 6; ++n) {
    for (int k = 0; k < 60; ++k) {
      EXPECT_NEAR(t::kIsacSpectrumCosQ15[n - 1][k],
                  32768.0 * cos(n * (k + 0.5) * M_PI / 120.0), 1.0);
    }
  }
}

// The coder's bytes against a plain transcription of the coding rules in
// Python (interval split on the two 16-bit halves, carry into earlier
// bytes, renormalisation below 2^24, one- or two-byte termination).
constexpr char kReferenceCoder[] = R"(
import sys
rows = [list(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
out = []
rng, low = 0xFFFFFFFF, 0
def carry():
    i = len(out) - 1
    while True:
        out[i] = (out[i] + 1) & 0xFF
        if out[i] != 0:
            return
        i -= 1
def scale(c):
    return (rng >> 16) * c + (((rng & 0xFFFF) * c) >> 16)
for row in rows:
    s, cdf = row[0], row[1:]
    w_lo = scale(cdf[s]) + 1
    w_hi = scale(cdf[s + 1])
    rng = w_hi - w_lo
    low += w_lo
    if low >= 1 << 32:
        low -= 1 << 32
        carry()
    while rng < 1 << 24:
        rng <<= 8
        out.append(low >> 24)
        low = (low << 8) & 0xFFFFFFFF
add, n = (0x01000000, 1) if rng > 0x01FFFFFF else (0x00010000, 2)
low += add
if low >= 1 << 32:
    low -= 1 << 32
    carry()
for _ in range(n):
    out.append(low >> 24)
    low = (low << 8) & 0xFFFFFFFF
print(" ".join(str(b) for b in out))
)";

TEST(IsacBitstreamTablesTest, CoderBytesMatchAPythonTranscription) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  std::mt19937 rng(17);
  for (int trial = 0; trial < 4; ++trial) {
    IsacBitstream bitstream;
    bitstream.Reset();
    std::string input;
    std::vector<std::vector<uint16_t>> tables;
    // A table whose cuts get pushed up to 65535 leaves its last symbol empty; it is skipped and
    // left out of the input, so a trial may code fewer than 400 symbols.
    for (int i = 0; i < 400; ++i) {
      // Random tables, some with very narrow symbols so carries happen.
      const int symbols = 2 + static_cast<int>(rng() % 30);
      std::vector<uint16_t> cdf(symbols + 1);
      std::vector<uint32_t> cuts;
      // Sorted cuts in 1..65533, each raised to at least one above the previous bound, keep the
      // table strictly rising.
      for (int c = 0; c < symbols - 1; ++c) cuts.push_back(1 + rng() % 65533);
      std::sort(cuts.begin(), cuts.end());
      cdf[0] = 0;
      for (int c = 0; c < symbols - 1; ++c) {
        cdf[c + 1] = static_cast<uint16_t>(
            std::max<uint32_t>(cuts[c], cdf[c] + 1u));
      }
      cdf[symbols] = 65535;
      if (cdf[symbols - 1] >= 65535) continue;
      // The symbol is picked uniformly, not by its width, so narrow intervals are coded often.
      const int symbol = static_cast<int>(rng() % symbols);
      const uint16_t* cdfs[1] = {cdf.data()};
      bitstream.EncodeSymbols(&symbol, cdfs, 1);
      // Each input row is the symbol followed by its bounds, as the script reads them: row[0] and
      // row[1:].
      input += std::to_string(symbol);
      for (uint16_t c : cdf) input += " " + std::to_string(c);
      input += "\n";
    }
    const int length = bitstream.Terminate();
    std::string ours;
    for (int i = 0; i < length; ++i) {
      // Decimal bytes separated by spaces, the same format the script prints.
      ours += (i ? " " : "") + std::to_string(bitstream.stream[i]);
    }
    const test::CommandResult reference =
        test::RunPythonScript(kReferenceCoder, input);
    ASSERT_EQ(reference.exit_status, 0) << reference.output;
    // The script's print ends its output with a newline.
    EXPECT_EQ(reference.output, ours + "\n") << "trial " << trial;
  }
}

}  // namespace
}  // namespace vrtc
