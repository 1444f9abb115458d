/*
 * Checks the DTMF event buffer: payload parsing, range checks, how packets of one event merge, the
 * extrapolation and removal of events, and their order. It also checks the tone generator's errors
 * and its copy of the tone into every channel. Finally, numpy checks that each generated tone has
 * its event's two frequencies and falls 1 dB per dB of attenuation. The numpy test is skipped or
 * fails through TOOL_MISSING_SKIP_OR_FAIL when python3 with numpy is missing.
 */
#include <math.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/test/log_lines.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

// The engine's name for the buffer's event record.
using TelephoneEvent = DtmfBuffer::DtmfEvent;

TEST(OveloDtmfBufferTest, ParsesPayloadsAndRefusesThreeBytes) {
  TelephoneEvent event;
  // The second byte packs the end bit (0x80) with volume 10. The last two bytes are the big-endian
  // duration 0x01E0 = 480.
  const uint8_t payload[] = {5, 0x80 | 10, 0x01, 0xE0};
  ASSERT_EQ(DtmfBuffer::kOK, DtmfBuffer::ParseEvent(1234, payload, 4, &event));
  EXPECT_EQ(1234u, event.timestamp);
  EXPECT_EQ(5, event.event_no);
  EXPECT_TRUE(event.end_bit);
  EXPECT_EQ(10, event.volume);
  EXPECT_EQ(480, event.duration);
  // WarningLines collects the warnings logged while it is in scope.
  test::WarningLines log;
  EXPECT_EQ(DtmfBuffer::kPayloadTooShort, DtmfBuffer::ParseEvent(1234, payload, 3, &event));
  EXPECT_TRUE(log.Contains("ParseEvent payload too short"));
}

TEST(OveloDtmfBufferTest, RefusesEventsOutsideTheirRanges) {
  DtmfBuffer buffer(8000);
  test::WarningLines log;
  // In order, the arguments are timestamp, event, volume, duration and end bit. Events 16 and -1
  // fall outside 0–15, volume 64 is above 63, and durations 0 and 65536 fall outside 1–65535.
  for (const TelephoneEvent& bad :
       {TelephoneEvent(0, 16, 10, 80, false), TelephoneEvent(0, -1, 10, 80, false),
        TelephoneEvent(0, 1, 64, 80, false), TelephoneEvent(0, 1, 10, 0, false),
        TelephoneEvent(0, 1, 10, 65536, false)}) {
    EXPECT_EQ(DtmfBuffer::kInvalidEventParameters, buffer.InsertEvent(bad));
  }
  EXPECT_TRUE(log.Contains("InsertEvent invalid parameters"));
  EXPECT_TRUE(buffer.Empty());
  // 44100 Hz is refused as a sample rate.
  EXPECT_EQ(DtmfBuffer::kInvalidSampleRate, buffer.SetSampleRate(44100));
}

TEST(OveloDtmfBufferTest, PacketsOfOneEventMergeAndAShorterRepeatKeepsTheDuration) {
  DtmfBuffer buffer(8000);
  for (int duration : {160, 320, 480}) {
    // Three packets with the same timestamp and event extend one entry rather than adding three.
    ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(1000, 5, 10, duration, false)));
  }
  EXPECT_EQ(1u, buffer.Length());
  // A repeat with a shorter duration (400 after 480) merges but does not shorten the event.
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(1000, 5, 10, 400, false)));
  EXPECT_EQ(1u, buffer.Length());
  TelephoneEvent playing;
  ASSERT_TRUE(buffer.GetEvent(1000, &playing));
  EXPECT_EQ(480, playing.duration);
  // The end bit is carried over and fixes the duration.
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(1000, 5, 10, 500, true)));
  // After the end bit, a longer packet without it leaves the duration at 500.
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(1000, 5, 10, 900, false)));
  ASSERT_TRUE(buffer.GetEvent(1000, &playing));
  EXPECT_TRUE(playing.end_bit);
  EXPECT_EQ(500, playing.duration);
}

TEST(OveloDtmfBufferTest, AnOpenEventIsExtrapolated70MsUnlessTheNextStartsEarlier) {
  for (int fs : {8000, 48000}) {
    SCOPED_TRACE(fs);
    // One millisecond is 8 samples at 8 kHz and 48 at 48 kHz, so 100 ms is 800 or 4800 samples.
    const uint32_t per_ms = static_cast<uint32_t>(fs / 1000);
    DtmfBuffer buffer(fs);
    ASSERT_EQ(DtmfBuffer::kOK,
              buffer.InsertEvent(TelephoneEvent(0, 3, 10, static_cast<int>(100 * per_ms), false)));
    TelephoneEvent playing;
    // 170 ms is the last instant of the 70 ms extrapolation after the event's 100 ms, so the event
    // stays in the buffer.
    EXPECT_TRUE(buffer.GetEvent(170 * per_ms, &playing));  // 100 ms + 70 ms
    EXPECT_EQ(3, playing.event_no);
    EXPECT_EQ(1u, buffer.Length());
    // Past the extrapolation the last event is reported once and removed.
    EXPECT_TRUE(buffer.GetEvent(170 * per_ms + 1, &playing));
    EXPECT_TRUE(buffer.Empty());

    // A following event cuts the extrapolation short.
    ASSERT_EQ(DtmfBuffer::kOK,
              buffer.InsertEvent(TelephoneEvent(0, 3, 10, static_cast<int>(100 * per_ms), false)));
    // The second event starts at 120 ms, inside the first event's extrapolation, and is closed
    // with an 80 ms duration ending at 200 ms.
    ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(
                                   TelephoneEvent(120 * per_ms, 7, 10, 80 * per_ms, true)));
    // 110 ms is before the second event starts, so the first event is still the one reported.
    EXPECT_TRUE(buffer.GetEvent(110 * per_ms, &playing));
    EXPECT_EQ(3, playing.event_no);
    EXPECT_TRUE(buffer.GetEvent(130 * per_ms, &playing));
    EXPECT_EQ(7, playing.event_no);
    EXPECT_EQ(1u, buffer.Length());  // the first one is gone
    // The closed event goes once its last frame is reached.
    EXPECT_TRUE(buffer.GetEvent(195 * per_ms, &playing));
    EXPECT_TRUE(buffer.Empty());
  }
}

TEST(OveloDtmfBufferTest, OrdersByWrappingTimestampThenEvent) {
  DtmfBuffer buffer(8000);
  // Inserted out of order. 0xFFFFFF00 lies 356 ticks before 100 across the wrap, and at timestamp
  // 100 event 1 sorts before event 2.
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(100, 2, 10, 80, true)));
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(0xFFFFFF00u, 9, 10, 80, true)));
  ASSERT_EQ(DtmfBuffer::kOK, buffer.InsertEvent(TelephoneEvent(100, 1, 10, 80, true)));
  TelephoneEvent playing;
  ASSERT_TRUE(buffer.GetEvent(0xFFFFFF00u, &playing));
  EXPECT_EQ(9, playing.event_no);  // before the wrap, so first
  ASSERT_TRUE(buffer.GetEvent(100, &playing));
  EXPECT_EQ(1, playing.event_no);
}

TEST(OveloDtmfToneGeneratorTest, RefusesBadParametersAndGeneratingBeforeInit) {
  DtmfToneGenerator tone;
  AudioMultiVector out(1);
  // Init has not succeeded yet, so Generate is refused.
  EXPECT_EQ(DtmfToneGenerator::kNotInitialized, tone.Generate(80, &out));
  // The third argument is the attenuation; 64 is refused, as is event 16 on the next line.
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, 1, 64));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, 16, 0));
  EXPECT_FALSE(tone.initialized());
  EXPECT_EQ(0, tone.Init(8000, 1, 63));
  // A null output vector is refused even after a successful Init.
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Generate(80, nullptr));
  // A failed Init leaves the generator uninitialised again.
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, 1, 64));
  EXPECT_EQ(DtmfToneGenerator::kNotInitialized, tone.Generate(80, &out));
}

TEST(OveloDtmfToneGeneratorTest, EveryChannelCarriesTheSameTone) {
  DtmfToneGenerator tone;
  // Event 11 at 16 kHz with 6 dB attenuation, generated into three channels.
  ASSERT_EQ(0, tone.Init(16000, 11, 6));
  AudioMultiVector out(3);
  ASSERT_EQ(160, tone.Generate(160, &out));
  ASSERT_EQ(160u, out.Size());
  for (size_t i = 0; i < 160; ++i) {
    ASSERT_EQ(out[0][i], out[1][i]);
    ASSERT_EQ(out[0][i], out[2][i]);
  }
}

// numpy: the two strongest spectral peaks are the event's frequencies
// (±1.5 %), and each dB of attenuation lowers the level by 1 dB.
const char kDtmfModel[] = R"PY(
import sys
import numpy as np

LOW = [941, 697, 697, 697, 770, 770, 770, 852, 852, 852, 941, 941, 697, 770, 852, 941]
HIGH = [1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633]

def peaks(x, fs):
    n = len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(n), 8 * n))
    freqs = np.fft.rfftfreq(8 * n, 1.0 / fs)
    found = []
    for _ in range(2):
        k = int(np.argmax(spectrum))
        found.append(freqs[k])
        lo, hi = max(0, k - 32), k + 32  # 40 Hz either side
        spectrum[lo:hi] = 0
    return sorted(found)

lines = open(sys.argv[1]).read().split("\n")
problems = []
levels = {}
i = 0
while i + 1 < len(lines) and lines[i]:
    fs, event, att = (int(v) for v in lines[i].split())
    x = np.array(lines[i + 1].split(), dtype=np.float64)
    i += 2
    lo, hi = peaks(x, fs)
    for got, want in ((lo, LOW[event]), (hi, HIGH[event])):
        if abs(got - want) > 0.015 * want:
            problems.append("fs %d event %d: %.1f Hz for %d Hz" % (fs, event, got, want))
    levels[(fs, event, att)] = 20 * np.log10(np.sqrt(np.mean(x ** 2)))
for (fs, event, att), level in levels.items():
    if (fs, event, 0) in levels:
        drop = levels[(fs, event, 0)] - level
        if abs(drop - att) > 0.15:
            problems.append("fs %d event %d: %d dB attenuation drops %.2f dB" % (fs, event, att, drop))
print("ok" if not problems else "\n".join(problems))
)PY";

// Generates 100 ms of every event at four rates. Attenuated versions are added only for events 0,
// 5, 10 and 15, each paired with its 0 dB level so the model can measure the drop. Each case is
// sent as a "fs event attenuation" line followed by a line of samples.
TEST(OveloDtmfReferenceTest, TonesHaveTheirFrequenciesAndDecibelSteps) {
  if (!::test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::ostringstream cases;
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (int event = 0; event < 16; ++event) {
      for (int att : {0, 1, 2, 3, 10, 20, 36}) {
        if (att != 0 && event % 5 != 0) continue;  // levels on a few events
        DtmfToneGenerator tone;
        ASSERT_EQ(0, tone.Init(fs, event, att));
        AudioMultiVector out(1);
        // fs / 10 samples is 100 ms, for example 800 at 8 kHz.
        const size_t n = static_cast<size_t>(fs / 10);  // 100 ms
        ASSERT_EQ(static_cast<int>(n), tone.Generate(n, &out));
        cases << fs << " " << event << " " << att << "\n";
        for (size_t i = 0; i < n; ++i) cases << (i ? " " : "") << out[0][i];
        cases << "\n";
      }
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kDtmfModel, cases.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  // The model prints only "ok" when every frequency and level check passes. Otherwise it prints
  // one line per problem, which this comparison shows.
  EXPECT_EQ("ok\n", result.output);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
