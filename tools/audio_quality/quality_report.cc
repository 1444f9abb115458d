/*
 * Builds the markdown quality report. Each section reads 16 and 48 kHz WAV fixtures from the
 * folder and runs newly made components through Process block by block. It turns the input and
 * output powers into ERLE, SDR, level and timing figures and writes one table row per component.
 * MakeQualityReport first stores the folder and the optional row sink in g_folder and g_rows, then
 * calls the sections in a fixed order; Read and Record depend on those two being set first. Read
 * ends the process on a fixture it cannot read, so the sections never see empty audio.
 */
#include "tools/audio_quality/quality_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/audio/audio_frame.h"
#include "common_audio/wav_file.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "modules/audio_processing/residual_echo_detector.h"
#include "modules/audio_processing/transient/transient_suppressor.h"
#include "modules/audio_processing/voice_detection.h"
#include "rtc_base/ref_counted_object.h"
#include "tools/audio_quality/echo_canceller3_component.h"
#include "tools/audio_quality/engine_echo_canceller3_component.h"
#include "tools/audio_quality/legacy_echo_components.h"
#include "tools/audio_quality/processing_module_component.h"
#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

using Samples = std::vector<int16_t>;

// Folder that Read and Labels prepend to every fixture name; MakeQualityReport sets it before any
// section runs.
std::string g_folder;
// Machine-readable copy of the report's figures. It is null outside MakeQualityReport or when the
// caller passes none, and Record then drops the row.
std::vector<ReportRow>* g_rows = nullptr;

// The order of values is each section's own and does not always follow its markdown columns.
void Record(const std::string& section, const std::string& component, int rate,
            std::vector<double> values) {
  if (g_rows)
    g_rows->push_back({section, component, rate, std::move(values)});
}

// Reads as many samples as the header declares and shrinks the vector to the count actually read.
// Zero samples, from a missing or empty file, print the name and exit with status 1.
Samples Read(const std::string& name) {
  vrtc::WavReader reader(g_folder + "/" + name);
  Samples samples(reader.num_samples());
  samples.resize(reader.ReadSamples(samples.size(), samples.data()));
  if (samples.empty()) {
    std::fprintf(stderr, "cannot read %s\n", name.c_str());
    std::exit(1);
  }
  return samples;
}

// Holds one whitespace-separated integer per 10 ms frame of the fixture at `rate`, 0 for noise
// only and 1 for speech, as LabelledPowers and the voice-detection check read them. A file that
// cannot be opened yields an empty vector.
std::vector<int> Labels(int rate) {
  std::ifstream in(g_folder + "/labels_" + std::to_string(rate) + ".txt");
  std::vector<int> labels;
  for (int v; in >> v;)
    labels.push_back(v);
  return labels;
}

// Fixed-point text with `digits` decimals: F(-3.14159) gives "-3.1" and F(40.0, 0) gives "40".
std::string F(double v, int digits = 1) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, v);
  return text;
}

// Power of x[begin, end).
double Power(const Samples& x, size_t begin, size_t end) {
  double sum = 0;
  // Clamping end to the length means a range past the fixture averages only the samples that
  // exist. An empty range returns 0 instead of dividing by zero.
  end = std::min(end, x.size());
  for (size_t i = begin; i < end; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return end > begin ? sum / (end - begin) : 0;
}

// Converts a power ratio to decibels, so 100 gives 20 dB. The ratio is floored at 1e-20, so a zero
// ratio reads -200 dB rather than minus infinity.
double Db(double ratio) {
  return 10 * std::log10(std::max(ratio, 1e-20));
}

// A component's output for a whole fixture and the mean wall-clock time of one Process call.
struct Run {
  Samples out;
  double us_per_block = 0;
};

// Runs `component` over `mic` (up to `stop` samples when given, the rest
// left unprocessed).
Run Process(QualityComponent* component, const Samples& far, const Samples& mic, int rate,
            size_t stop = SIZE_MAX) {
  // n is one 10 ms block: 160 samples at 16 kHz, 480 at 48 kHz.
  const size_t n = rate / 100;
  Run run;
  // The output starts as a copy of the microphone, so samples past `stop` and a trailing partial
  // block come back unchanged.
  run.out = mic;
  const auto start = std::chrono::steady_clock::now();
  size_t blocks = 0;
  // With stop = 6 * 16000 on a longer fixture this runs 600 blocks. An empty far end hands the
  // component a null far pointer; a non-empty one must be at least as long as the processed
  // microphone span.
  for (size_t at = 0; at + n <= std::min(mic.size(), stop); at += n, ++blocks)
    component->Process(far.empty() ? nullptr : &far[at], &run.out[at]);
  const double us = std::chrono::duration<double, std::micro>(
                        std::chrono::steady_clock::now() - start).count();
  // Input shorter than one block processes nothing and reports 0 µs.
  run.us_per_block = blocks ? us / blocks : 0;
  return run;
}

// The near-end SDR of `out` over [begin, end): the lag (0..20 ms) of the
// best correlation with the clean near end, then its least-squares gain.
double AlignedSdr(const Samples& out, const Samples& near, size_t begin, size_t end, int rate) {
  // Products and sums of 16-bit samples are whole numbers that 64 bits hold
  // exactly (as the doubles this used to sum in did), so the energies come
  // from prefix sums and only the cross term is summed per lag: the figures
  // stay exactly as before, at a fraction of the time.
  const size_t stop = std::min(end, out.size());
  // An empty range, when out is no longer than begin, scores the same -100 dB floor that best_sdr
  // starts from.
  if (stop <= begin)
    return -100;
  // near_energy[k] is the energy of near[begin, begin + k), so the energy of any prefix of the
  // range is a single lookup.
  std::vector<int64_t> near_energy(stop - begin + 1, 0);
  for (size_t i = begin; i < stop; ++i)
    near_energy[i - begin + 1] = near_energy[i - begin] + int32_t{near[i]} * near[i];
  std::vector<int64_t> out_energy(stop - begin + 1, 0);
  for (size_t i = begin; i < stop; ++i)
    out_energy[i - begin + 1] = out_energy[i - begin] + int32_t{out[i]} * out[i];
  double best_sdr = -100;
  // Lags run from 0 to rate / 50 samples (20 ms): 0 to 320 at 16 kHz, 0 to 960 at 48 kHz. Each lag
  // shortens the overlap by one sample.
  for (size_t lag = 0; lag <= static_cast<size_t>(rate / 50) && begin + lag < stop; lag += 1) {
    // Samples i in [begin, stop - lag) against out[i + lag].
    const size_t count = stop - lag - begin;
    const int16_t* x = &near[begin];
    const int16_t* y = &out[begin + lag];
    int64_t xy_sum = 0;
    for (size_t i = 0; i < count; ++i)
      xy_sum += int32_t{x[i]} * y[i];
    // The near end's overlap is its first count samples, so its energy is near_energy[count]. A
    // silent overlap has no defined gain, so that lag is skipped.
    const double xx = static_cast<double>(near_energy[count]);
    if (xx <= 0)
      continue;
    const double xy = static_cast<double>(xy_sum);
    // Energy of out[begin + lag, stop) as the difference of two prefix sums.
    const double yy = static_cast<double>(out_energy[count + lag] - out_energy[lag]);
    // g minimises the residual energy of out - g * near; error expands that residual as yy - 2 g
    // xy + g² xx.
    const double g = xy / xx;
    const double error = yy - 2 * g * xy + g * g * xx;
    // SDR is the fitted near end's energy over the residual, and the best lag wins. An output
    // equal to half the near end delayed by 5 ms gives g = 0.5 at that lag and a residual near 0,
    // which hits the 1e-9 floor and yields a very high figure.
    best_sdr = std::max(best_sdr, Db(g * g * xx / std::max(error, 1e-9)));
  }
  return best_sdr;
}

// Speech and noise-only powers by the 10 ms labels, from 0.5 s on.
void LabelledPowers(const Samples& x, const std::vector<int>& labels, int rate, size_t delay,
                    double* speech, double* noise) {
  const size_t n = rate / 100;
  double sums[2] = {0, 0};
  size_t counts[2] = {0, 0};
  // f starts at 50 to skip the first 0.5 s. `delay` moves every frame's samples later in x while
  // keeping that frame's label.
  for (size_t f = 50; f < labels.size(); ++f) {
    const size_t begin = f * n + delay;
    // A frame whose samples run past the end of x ends the scan, so a short x uses only the labels
    // it covers.
    if (begin + n > x.size())
      break;
    // The label indexes sums and counts directly, so each label must be 0 or 1.
    sums[labels[f]] += Power(x, begin, begin + n);
    ++counts[labels[f]];
  }
  *noise = counts[0] ? sums[0] / counts[0] : 0;
  *speech = counts[1] ? sums[1] / counts[1] : 0;
}

// Writes the echo table. For each rate it first measures the true path loss from the fixtures.
// Then each canceller runs, newly made each time, on the far-only, path-change and double-talk
// fixtures. The true losses collect in true_erl and are printed after the table.
void EchoSection(std::ostringstream& md) {
  md << "## Echo control\n\n"
        "ERLE: 10 log10 of microphone power over output power on the far-end-only fixture "
        "from 2 to 6 s (after convergence), and from 7 to 11 s of the fixture whose echo path "
        "changes at 5 s. Double-talk SDR: the output against the clean near end from 6 s on, "
        "at the lag (0-20 ms) and least-squares gain that fit best. The row of this project's "
        "canceller with its suppressor made transparent shows what the adaptive filter alone "
        "removes. The suppressor after it weighs the near end against the filter's whole echo "
        "estimate (its residual-echo estimate credits the filter with at most 6 dB of echo "
        "reduction below 4 kHz and 1.8 dB above) and takes a bin down once that echo exceeds "
        "0.3-0.4 of the near end's power (below about 600 Hz) or 0.07-0.1 of it (above 1 kHz): "
        "in double talk with an echo as loud as the near end (these fixtures: echo 2.7 "
        "dB above the near end at 16 kHz, 6.2 dB at 48 kHz) the near end goes down with the "
        "echo.\n\n"
        "| Component | Rate | ERLE 2-6 s (dB) | ERLE after path change (dB) | Double-talk SDR (dB) "
        "| ERL reported at 6 s (dB) | µs per 10 ms |\n|---|---|---|---|---|---|---|\n";
  std::string true_erl;
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const Samples far = Read("far_end_" + r + ".wav");
    const Samples far_only = Read("mic_far_only_" + r + ".wav");
    const Samples double_talk = Read("mic_double_talk_" + r + ".wav");
    const Samples path_change = Read("mic_path_change_" + r + ".wav");
    const Samples near = Read("near_" + r + ".wav");
    // Path loss is far-end power over the echo-only microphone's power from 2 to 6 s: a far end
    // with 100 times the echo's power reads 20 dB.
    const double erl_of_path = Db(Power(far, 2 * rate, 6 * rate) / Power(far_only, 2 * rate, 6 * rate));
    Record("echo path", "true ERL", rate, {erl_of_path});
    true_erl += std::string(true_erl.empty() ? "" : ", ") + F(erl_of_path) + " dB at " +
                std::to_string(rate / 1000) + " kHz";
    // Factories rather than instances, so each fixture gets a newly made component with no
    // adaptation left over from the previous run.
    std::vector<std::function<std::unique_ptr<QualityComponent>()>> makers;
    for (int tail : {128, 256})
      makers.push_back([rate, tail] { return MakeSpeexEchoCanceller(rate, tail); });
    // This project's echo canceller, beside speexdsp's.
    makers.push_back([rate] { return MakeEchoCanceller3(rate); });
    // linear_only gives the same canceller with its suppressor made transparent, the row the
    // section text describes.
    makers.push_back([rate] { return MakeEchoCanceller3(rate, /*linear_only=*/true); });
    // The whole module as production configures it.
    makers.push_back([rate] { return MakeProcessingModule(rate); });
    // The legacy cancellers run on one band of at most 16 kHz.
    if (rate == 16000) {
      makers.push_back([rate] { return MakeLegacyAec(rate); });
      makers.push_back([rate] { return MakeMobileEchoControl(rate); });
    }
    for (const auto& make : makers) {
      auto c = make();
      // The far-only run stops at 6 s, so the ERL read next is the component's report at 6 s. ERLE
      // measures only 2 to 6 s, so the unprocessed rest does not enter it.
      const Run a = Process(c.get(), far, far_only, rate, 6 * rate);
      const double erl = c->ReportedErlDb();
      c = make();
      const Run b = Process(c.get(), far, path_change, rate);
      c = make();
      const Run d = Process(c.get(), far, double_talk, rate);
      // ERLE is microphone power over output power on the same span: 2-6 s for the far-only run,
      // 7-11 s for the path-change run.
      const double erle = Db(Power(far_only, 2 * rate, 6 * rate) / Power(a.out, 2 * rate, 6 * rate));
      const double erle_changed =
          Db(Power(path_change, 7 * rate, 11 * rate) / Power(b.out, 7 * rate, 11 * rate));
      // Double-talk SDR is scored from 6 s to the fixture's end against the clean near-end talker.
      const double sdr = AlignedSdr(d.out, near, 6 * rate, double_talk.size(), rate);
      // The recorded row puts timing before the reported ERL, the reverse of the table's last two
      // columns. A NaN ERL prints as a dash.
      Record("echo", c->name(), rate, {erle, erle_changed, sdr, a.us_per_block, erl});
      md << "| " << c->name() << " | " << rate / 1000 << " kHz | " << F(erle) << " | "
         << F(erle_changed) << " | " << F(sdr) << " | " << (std::isnan(erl) ? "-" : F(erl))
         << " | " << F(a.us_per_block) << " |\n";
    }
  }
  md << "\nThe fixtures' echo path loses " << true_erl
     << " (far-end power over echo power from 2 to 6 s; the direct path alone loses 6.0 dB). "
        "This project's canceller keeps the lowest echo-to-render ratios it sees, those of "
        "onsets before the tail has built up, and sets a capture spectrum taken through a "
        "square-root Hann window (half the power, 3.0 dB) against a render spectrum taken "
        "without one: its ERL reads a greater loss than the whole path's.\n\n";
}

// The engine's canceller beside speexdsp's and the SDK's on every echo
// fixture, mono and stereo render: the figures the engine's canceller is
// judged by.
void EngineEchoSection(std::ostringstream& md) {
  md << "## Engine echo canceller\n\n"
        "The audio engine library's echo canceller (made by its factory with the default "
        "settings, as the engine's processing module makes it) beside speexdsp's canceller + "
        "preprocessor and the SDK's canceller, all in this run. ERLE and double-talk SDR as in "
        "the echo table; \"tanh\": the far end played by an overdriven loudspeaker (peaks "
        "compressed 6 dB) before the first path, ERLE 2-6 s; \"drift\": the loudspeaker's clock "
        "0.1 % fast, ERLE 10-20 s of the 20 s fixture. Delay error: the canceller's reported "
        "render alignment less the path's bulk delay, at 6 s (40 ms path) and at the end of "
        "the path-change fixture (65 ms from 5 s); the alignment is kept in 64-sample blocks "
        "(4 ms) with 32 samples (2 ms) of headroom before the echo. Stereo render: the far end "
        "in the first channel and 6 dB lower in the second, the microphone hearing the first; "
        "the canceller turns multichannel after its 2 s stereo hysteresis. speexdsp and the "
        "SDK's canceller run the mono render. The last row is the canceller the engine's "
        "processing module makes for itself when no factory is injected (its echo canceller "
        "section alone on, driven through the module's 16-bit calls; ERL and delay from the "
        "module's statistics, read every frame as a stats timer would).\n\n"
        "| Component | Rate | ERLE 2-6 s (dB) | ERLE after path change (dB) | Double-talk SDR "
        "(dB) | Delay error (ms) | Delay error after path change (ms) | ERLE tanh (dB) "
        "| ERLE drift +0.1 % (dB) | µs per 10 ms |\n|---|---|---|---|---|---|---|---|---|---|\n";
  // For each rate, every maker's component runs on five fixtures with a new instance each time:
  // far only, path change, double talk, overdriven loudspeaker and 20 s drift.
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const Samples far = Read("far_end_" + r + ".wav");
    const Samples far_long = Read("far_end_long_" + r + ".wav");
    const Samples far_only = Read("mic_far_only_" + r + ".wav");
    const Samples double_talk = Read("mic_double_talk_" + r + ".wav");
    const Samples path_change = Read("mic_path_change_" + r + ".wav");
    const Samples overdriven = Read("mic_tanh_" + r + ".wav");
    const Samples drift = Read("mic_drift_fast_" + r + ".wav");
    const Samples near = Read("near_" + r + ".wav");
    std::vector<std::function<std::unique_ptr<QualityComponent>()>> makers;
    for (int tail : {128, 256})
      makers.push_back([rate, tail] { return MakeSpeexEchoCanceller(rate, tail); });
    makers.push_back([rate] { return MakeEchoCanceller3(rate); });
    for (int render_channels : {1, 2})
      makers.push_back([rate, render_channels] { return MakeEngineEchoCanceller3(rate, render_channels); });
    makers.push_back([rate] { return MakeEngineModuleOwnEchoCanceller(rate); });
    for (const auto& make : makers) {
      auto c = make();
      const Run a = Process(c.get(), far, far_only, rate);
      // The reported alignment minus the far-only path's 40 ms bulk delay. Components without an
      // estimate report NaN through the interface default, and the table prints a dash for it.
      const double delay_error = c->ReportedDelayMs() - 40;
      c = make();
      const Run b = Process(c.get(), far, path_change, rate);
      // Read at the end of the path-change run and compared with the 65 ms delay the path has from
      // 5 s on.
      const double delay_error_changed = c->ReportedDelayMs() - 65;
      c = make();
      const Run d = Process(c.get(), far, double_talk, rate);
      c = make();
      const Run t = Process(c.get(), far, overdriven, rate);
      c = make();
      // The drift fixture runs 20 s, so it is paired with the long far end.
      const Run w = Process(c.get(), far_long, drift, rate);
      const double erle = Db(Power(far_only, 2 * rate, 6 * rate) / Power(a.out, 2 * rate, 6 * rate));
      const double erle_changed =
          Db(Power(path_change, 7 * rate, 11 * rate) / Power(b.out, 7 * rate, 11 * rate));
      const double sdr = AlignedSdr(d.out, near, 6 * rate, double_talk.size(), rate);
      const double erle_tanh =
          Db(Power(overdriven, 2 * rate, 6 * rate) / Power(t.out, 2 * rate, 6 * rate));
      const double erle_drift = Db(Power(drift, 10 * rate, 20 * rate) / Power(w.out, 10 * rate, 20 * rate));
      // Recorded in the table's column order, with the far-only timing last.
      Record("engine echo", c->name(), rate,
             {erle, erle_changed, sdr, delay_error, delay_error_changed, erle_tanh, erle_drift,
              a.us_per_block});
      md << "| " << c->name() << " | " << rate / 1000 << " kHz | " << F(erle) << " | "
         << F(erle_changed) << " | " << F(sdr) << " | "
         << (std::isnan(delay_error) ? "-" : F(delay_error, 0)) << " | "
         << (std::isnan(delay_error_changed) ? "-" : F(delay_error_changed, 0)) << " | "
         << F(erle_tanh) << " | " << F(erle_drift) << " | " << F(a.us_per_block) << " |\n";
    }
  }
  md << "\n";
}

// The start (s) of the first 1 s window of `out` from which every later
// window's ERLE against `mic` is at least 10 dB; -1 when none is.
double ConvergenceSeconds(const Samples& mic, const Samples& out, int rate) {
  // Counts whole seconds only; a trailing partial second is never scored.
  const size_t seconds = std::min(mic.size(), out.size()) / rate;
  double converged = -1;
  // Walks the windows from the last one backwards and stops at the first under 10 dB. The result
  // is therefore the start of the unbroken run of converged windows that reaches the end. If
  // windows 19 down to 5 reach 10 dB and window 4 does not, it returns 5; a last window under 10
  // dB gives -1.
  for (size_t s = seconds; s-- > 0;) {
    const double erle =
        Db(Power(mic, s * rate, (s + 1) * rate) / Power(out, s * rate, (s + 1) * rate));
    if (erle < 10)
      break;
    converged = static_cast<double>(s);
  }
  return converged;
}

void DriftSection(std::ostringstream& md) {
  md << "## Clock drift\n\n"
        "20 s of far end only, the loudspeaker's clock 0.1 % fast or slow against the "
        "microphone's: the time at which the canceller has converged (the start of the first "
        "1 s window from which every later window's ERLE is at least 10 dB; \"never\" when the "
        "last window's is not), and the ERLE from 10 to 20 s. The echo's delay moves by one "
        "64-sample block every 4 s at 16 kHz; each move restarts the adaptive filter's "
        "adaptation, which then does not catch up (the transparent-suppressor row), while the "
        "suppressor keeps the output down.\n\n"
        "| Component | Rate | +0.1 %: converged at (s) | +0.1 %: ERLE 10-20 s (dB) "
        "| -0.1 %: converged at (s) | -0.1 %: ERLE 10-20 s (dB) |\n|---|---|---|---|---|---|\n";
  // Both drift directions share the 20 s far end. Each maker yields one row holding convergence
  // time and ERLE for fast, then slow.
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const Samples far = Read("far_end_long_" + r + ".wav");
    std::vector<std::function<std::unique_ptr<QualityComponent>()>> makers;
    for (int tail : {128, 256})
      makers.push_back([rate, tail] { return MakeSpeexEchoCanceller(rate, tail); });
    makers.push_back([rate] { return MakeEchoCanceller3(rate); });
    makers.push_back([rate] { return MakeEchoCanceller3(rate, /*linear_only=*/true); });
    makers.push_back([rate] { return MakeProcessingModule(rate); });
    for (const auto& make : makers) {
      std::string name, cells;
      std::vector<double> values;
      for (const char* drift : {"fast", "slow"}) {
        const Samples mic = Read(std::string("mic_drift_") + drift + "_" + r + ".wav");
        // A newly made component for each drift direction.
        auto c = make();
        name = c->name();
        const Run run = Process(c.get(), far, mic, rate);
        const double at = ConvergenceSeconds(mic, run.out, rate);
        const double erle = Db(Power(mic, 10 * rate, 20 * rate) / Power(run.out, 10 * rate, 20 * rate));
        values.push_back(at);
        values.push_back(erle);
        // A negative time, meaning never converged, prints as "never".
        cells += (at < 0 ? std::string("never") : F(at, 0)) + " | " + F(erle) + " | ";
      }
      Record("drift", name, rate, values);
      // cells ends in " | ", so dropping its last character leaves the row's closing bar.
      md << "| " << name << " | " << rate / 1000 << " kHz | " << cells.substr(0, cells.size() - 1)
         << "\n";
    }
  }
  md << "\n";
}

void NoiseSection(std::ostringstream& md) {
  md << "## Noise suppression\n\n"
        "On the talkers in pink and in white noise, by the 10 ms speech labels (from 0.5 s on): noise-only "
        "attenuation (input over output power of the noise-only frames), speech-level change "
        "(output over input power of the speech frames) and SNR improvement, where SNR = "
        "(P_speech - P_noise) / P_noise, output against input; SDR: the output against the "
        "clean talkers from 0.5 s on, at the lag (0-20 ms) and least-squares gain that fit best.\n\n"
        "| Component | Rate | Noise | Input SNR (dB) | Noise attenuation (dB) | Speech level change (dB) "
        "| SNR improvement (dB) | SDR (dB) | µs per 10 ms |\n|---|---|---|---|---|---|---|---|---|\n";
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const std::vector<int> labels = Labels(rate);
    const Samples clean = Read("clean_" + r + ".wav");
    for (const char* kind : {"pink", "white"}) {
    for (int snr : {5, 15}) {
      // Pink fixtures are named noisy_snr5_ and noisy_snr15_; white ones get the noisy_white_snr
      // prefix.
      const std::string prefix = std::string(kind) == "pink" ? "noisy_snr" : "noisy_white_snr";
      const Samples noisy = Read(prefix + std::to_string(snr) + "_" + r + ".wav");
      std::vector<std::unique_ptr<QualityComponent>> components;
      components.push_back(MakeSpeexDenoise(rate));
      components.push_back(MakeFixedNoiseSuppression(rate, 1));
      components.push_back(MakeFixedNoiseSuppression(rate, 2));
      components.push_back(MakeProcessingModule(rate));
      for (auto& c : components) {
        // An empty far end, so Process passes a null far pointer to every component.
        const Run run = Process(c.get(), {}, noisy, rate);
        double in_speech, in_noise, out_speech, out_noise;
        LabelledPowers(noisy, labels, rate, 0, &in_speech, &in_noise);
        LabelledPowers(run.out, labels, rate, 0, &out_speech, &out_noise);
        // Speech frames carry noise too, so speech-frame power minus noise-only power estimates
        // the talker's own. A speech-frame power of 10 against a noise power of 1 gives Db(9),
        // about 9.5 dB.
        const double snr_in = Db((in_speech - in_noise) / in_noise);
        const double snr_out = Db((out_speech - out_noise) / out_noise);
        // SDR is scored from 0.5 s, where the labelled powers also start, over the shorter of the
        // output and the clean talker.
        const double sdr = AlignedSdr(run.out, clean, rate / 2, std::min(clean.size(), run.out.size()), rate);
        // Recorded order: input SNR, attenuation, level change, SNR gain, timing, then SDR. The
        // table puts SDR before the timing.
        Record("noise", c->name(), rate,
               {static_cast<double>(snr), Db(in_noise / out_noise), Db(out_speech / in_speech),
                snr_out - snr_in, run.us_per_block, sdr});
        md << "| " << c->name() << " | " << rate / 1000 << " kHz | " << kind << " | " << snr << " | "
           << F(Db(in_noise / out_noise)) << " | " << F(Db(out_speech / in_speech)) << " | "
           << F(snr_out - snr_in) << " | " << F(sdr) << " | " << F(run.us_per_block) << " |\n";
      }
    }
    }
  }
  md << "\n";
}

void GainSection(std::ostringstream& md) {
  md << "## Gain control\n\n"
        "Output speech level in dBFS (power over the speech frames of the second half, 0 dBFS "
        "a full-scale square wave) for input speech at -40, -30 and -20 dBFS. \"AGC2\" is the SDK's "
        "second-generation gain controller, \"engine GC2\" the audio engine library's, run in the same "
        "binary with its own voice detector (both on the same trained detector weights).\n\n"
        "| Component | Rate | -40 dBFS in | -30 dBFS in | -20 dBFS in | µs per 10 ms |\n"
        "|---|---|---|---|---|---|\n";
  using Maker = std::unique_ptr<QualityComponent> (*)(int);
  // Each entry pairs the Record section name with a factory. The capture-less lambda converts to
  // the function pointer type, wrapping MakeProcessingModule's two-parameter signature.
  const std::pair<const char*, Maker> kMakers[] = {
      {"gain", &MakeSpeexAgc}, {"gain ours", &MakeLegacyFixedDigitalAgc}, {"gain ours", &MakeAgc2Adaptive},
      {"gain ours", &MakeEngineAgc2Adaptive},
      {"gain ours", [](int rate) { return MakeProcessingModule(rate); }}};
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const std::vector<int> labels = Labels(rate);
    // The first half's labels are zeroed, so those frames count as noise only and the level comes
    // from the speech frames of the second half.
    std::vector<int> second_half(labels.size(), 0);
    for (size_t f = labels.size() / 2; f < labels.size(); ++f)
      second_half[f] = labels[f];
    for (const auto& maker : kMakers) {
      std::string name;
      std::string cells;
      std::vector<double> levels;
      double us = 0;
      for (int level : {40, 30, 20}) {
        const Samples in = Read("speech_m" + std::to_string(level) + "_" + r + ".wav");
        // A newly made component for each input level.
        auto c = maker.second(rate);
        name = c->name();
        const Run run = Process(c.get(), {}, in, rate);
        double speech, noise;
        LabelledPowers(run.out, second_half, rate, 0, &speech, &noise);
        // dBFS is measured against the full-scale square wave's power of 32768²: a speech power of
        // 32768² / 100 reads -20 dBFS.
        levels.push_back(Db(speech / (32768.0 * 32768.0)));
        cells += F(levels.back()) + " | ";
        // The timing column keeps the figure from the last run, the -20 dBFS input.
        us = run.us_per_block;
      }
      Record(maker.first, name, rate, levels);
      md << "| " << name << " | " << rate / 1000 << " kHz | " << cells << F(us) << " |\n";
    }
  }
  md << "\n";
}

// The production module cut after each of its capture stages, on the same
// fixtures: which stage moves the speech level and the SDR.
void StageSection(std::ostringstream& md) {
  md << "## Production module stage by stage\n\n"
        "The production module run up to and including each capture stage (in the order it "
        "runs them), on the noise fixtures (speech level change and SDR as above) and on the "
        "echo fixtures (ERLE 2-6 s and double-talk SDR as above). \"HP SDR\": the SDR against "
        "the clean talkers passed through the module's own high-pass filter (the module cut "
        "after its first stage), which leaves out what the filter itself removes. The "
        "high-pass filter (one fixed second-order section, corner about 100 Hz on the 16 kHz "
        "band) costs most of the SDR against the unfiltered talkers: its cut and its phase "
        "shift up to a few hundred hertz count as distortion to a measure that fits one lag and "
        "one gain. The gain control runs as the SDK's default list sets it (fixed digital, "
        "peaks held 15 dB below full scale, 6 dB of gain for quiet input): the talkers' speech "
        "sits at -19 dBFS with peaks near full scale and leaves at about -28 dBFS, and its "
        "time-varying gain costs SDR as well.\n\n"
        "| Stages run | Rate | pink 15 dB: level (dB) | pink 15 dB: SDR (dB) | pink 15 dB: HP SDR (dB) "
        "| white 15 dB: level (dB) | white 15 dB: SDR (dB) | white 15 dB: HP SDR (dB) "
        "| pink 5 dB: level (dB) | pink 5 dB: SDR (dB) | pink 5 dB: HP SDR (dB) | ERLE 2-6 s (dB) "
        "| Double-talk SDR (dB) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const std::vector<int> labels = Labels(rate);
    const Samples clean = Read("clean_" + r + ".wav");
    const Samples far = Read("far_end_" + r + ".wav");
    const Samples far_only = Read("mic_far_only_" + r + ".wav");
    const Samples double_talk = Read("mic_double_talk_" + r + ".wav");
    const Samples near = Read("near_" + r + ".wav");
    // The talkers passed through the module cut after its high-pass filter, computed once per rate
    // as the reference for the HP SDR columns.
    auto high_pass = MakeProcessingModule(rate, ModuleStage::kHighPass);
    const Samples clean_high_passed = Process(high_pass.get(), {}, clean, rate).out;
    // Stages in ModuleStage's order; each stage makes new modules for every fixture.
    for (ModuleStage stage : {ModuleStage::kHighPass, ModuleStage::kEchoCanceller,
                              ModuleStage::kNoiseSuppression, ModuleStage::kGainControlNoLimiter,
                              ModuleStage::kAll}) {
      std::vector<double> values;
      std::string cells;
      for (const char* fixture : {"noisy_snr15_", "noisy_white_snr15_", "noisy_snr5_"}) {
        const Samples noisy = Read(fixture + r + ".wav");
        auto c = MakeProcessingModule(rate, stage);
        const Run run = Process(c.get(), {}, noisy, rate);
        double in_speech, in_noise, out_speech, out_noise;
        LabelledPowers(noisy, labels, rate, 0, &in_speech, &in_noise);
        LabelledPowers(run.out, labels, rate, 0, &out_speech, &out_noise);
        // Level change is output speech-frame power over input speech-frame power.
        const double level = Db(out_speech / in_speech);
        const double sdr =
            AlignedSdr(run.out, clean, rate / 2, std::min(clean.size(), run.out.size()), rate);
        const double hp_sdr = AlignedSdr(run.out, clean_high_passed, rate / 2,
                                         std::min(clean.size(), run.out.size()), rate);
        values.push_back(level);
        values.push_back(sdr);
        values.push_back(hp_sdr);
        cells += F(level) + " | " + F(sdr) + " | " + F(hp_sdr) + " | ";
      }
      // Here the echo fixtures run to their full length, unlike the echo table's far-only run
      // stopped at 6 s; only 2-6 s enters the ERLE.
      auto c = MakeProcessingModule(rate, stage);
      const Run a = Process(c.get(), far, far_only, rate);
      c = MakeProcessingModule(rate, stage);
      const Run d = Process(c.get(), far, double_talk, rate);
      const double erle = Db(Power(far_only, 2 * rate, 6 * rate) / Power(a.out, 2 * rate, 6 * rate));
      const double sdr = AlignedSdr(d.out, near, 6 * rate, double_talk.size(), rate);
      values.push_back(erle);
      values.push_back(sdr);
      // Per stage: level, SDR and HP SDR for each of the three noise fixtures, then ERLE and
      // double-talk SDR.
      Record("stages", c->name(), rate, values);
      md << "| " << c->name() << " | " << rate / 1000 << " kHz | " << cells << F(erle) << " | "
         << F(sdr) << " |\n";
    }
  }
  md << "\n";
}

// The 10 ms chunks of `samples` through an AudioBuffer at `rate`, split
// into bands above 16 kHz as the capture path does, handed to `visit`.
void ForEachChunk(const Samples& samples, int rate,
                  const std::function<void(vrtc::AudioBuffer&, size_t)>& visit) {
  // Input, processing and output are all set to `rate` with one channel.
  vrtc::AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
  vrtc::AudioFrame frame;
  const size_t n = rate / 100;
  // A trailing partial chunk is dropped. `chunk` counts 10 ms steps, so chunk / 100 is the time in
  // seconds.
  for (size_t at = 0, chunk = 0; at + n <= samples.size(); at += n, ++chunk) {
    frame.UpdateFrame(0, &samples[at], n, rate, vrtc::AudioFrame::kNormalSpeech,
                      vrtc::AudioFrame::kVadActive, 1);
    buffer.CopyFromFrame(frame);
    if (buffer.num_bands() > 1)
      buffer.SplitIntoBands();
    visit(buffer, chunk);
  }
}

// Runs a new detector of type Detector over far and mic in 10 ms blocks, feeding render and then
// capture for each block. It returns the echo likelihood its metrics give after the last block and
// writes the mean time per block to *us.
template <typename Detector>
double EchoLikelihood(const Samples& far, const Samples& mic, int rate, double* us) {
  auto detector = rtc::make_ref_counted<Detector>();
  detector->Initialize(rate, 1, rate, 1);
  const size_t n = rate / 100;
  // Samples convert to float at their 16-bit scale, with no normalising.
  std::vector<float> render(n), capture(n);
  const auto start = std::chrono::steady_clock::now();
  size_t blocks = 0;
  // Stops at the end of whichever of the two signals is shorter.
  for (size_t at = 0; at + n <= mic.size() && at + n <= far.size(); at += n, ++blocks) {
    for (size_t i = 0; i < n; ++i) {
      render[i] = far[at + i];
      capture[i] = mic[at + i];
    }
    detector->AnalyzeRenderAudio(render);
    detector->AnalyzeCaptureAudio(capture);
  }
  *us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count() / std::max<size_t>(blocks, 1);
  return detector->GetMetrics().echo_likelihood;
}

void DetectorSection(std::ostringstream& md) {
  md << "## Detectors\n\n"
        "Residual echo likelihood at the end of each 12 s fixture, the far end as render: the "
        "raw echo (far end only, and with double talk from 6 s), and the near-end talker "
        "alone, which is no echo of it. The likelihood is weighted by a reliability that rises with a "
        "10 s time constant, so 12 s reach at most 0.7 of the correlation.\n\n"
        "| Component | Rate | Echo only | Double talk | Independent | µs per 10 ms |\n"
        "|---|---|---|---|---|---|\n";
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const Samples far = Read("far_end_" + r + ".wav");
    const Samples far_only = Read("mic_far_only_" + r + ".wav");
    const Samples double_talk = Read("mic_double_talk_" + r + ".wav");
    const Samples independent = Read("near_only_" + r + ".wav");
    // us keeps the timing of the far-only run; the other two runs write theirs to ignored.
    double us = 0, ignored = 0;
    const double v1[] = {EchoLikelihood<vrtc::ResidualEchoDetector>(far, far_only, rate, &us),
                         EchoLikelihood<vrtc::ResidualEchoDetector>(far, double_talk, rate, &ignored),
                         EchoLikelihood<vrtc::ResidualEchoDetector>(far, independent, rate, &ignored)};
    Record("echo likelihood", "V1", rate, {v1[0], v1[1], v1[2]});
    md << "| residual echo detector (V1) | " << rate / 1000 << " kHz | " << F(v1[0], 2) << " | "
       << F(v1[1], 2) << " | " << F(v1[2], 2) << " | " << F(us) << " |\n";
    const double v2[] = {EchoLikelihood<vrtc::ResidualEchoDetectorV2>(far, far_only, rate, &us),
                         EchoLikelihood<vrtc::ResidualEchoDetectorV2>(far, double_talk, rate, &ignored),
                         EchoLikelihood<vrtc::ResidualEchoDetectorV2>(far, independent, rate, &ignored)};
    Record("echo likelihood", "V2", rate, {v2[0], v2[1], v2[2]});
    md << "| residual echo detector V2 | " << rate / 1000 << " kHz | " << F(v2[0], 2) << " | "
       << F(v2[1], 2) << " | " << F(v2[2], 2) << " | " << F(us) << " |\n";
  }

  md << "\nHowling reports over every fixture of the set (none of them howls), voice "
        "detection's agreement with the speech labels (10 ms frames, moderate likelihood), "
        "and the transient suppressor with no key pressed (its output must be the input "
        "delayed by the analysis window less one chunk).\n\n"
        "| Component | Rate | Result | µs per 10 ms |\n|---|---|---|---|\n";
  // Every fixture of the set, each read with the rate's suffix.
  const char* kAllFixtures[] = {"far_end_", "near_only_", "mic_far_only_", "mic_double_talk_",
                                "mic_path_change_", "clean_", "noisy_snr5_", "noisy_snr15_",
                                "speech_m40_", "speech_m30_", "speech_m20_"};
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    int reports = 0;
    double seconds = 0, us_sum = 0;
    size_t chunks = 0;
    std::string where;
    for (const char* fixture : kAllFixtures) {
      const Samples x = Read(std::string(fixture) + r + ".wav");
      seconds += x.size() / static_cast<double>(rate);
      // A new detector for each fixture, so no state carries from one fixture to the next.
      vrtc::QZHowlingDetector detector(16000, 1);
      detector.Enable(true);
      ForEachChunk(x, rate, [&](vrtc::AudioBuffer& buffer, size_t chunk) {
        const auto start = std::chrono::steady_clock::now();
        if (detector.Process(buffer)) {
          ++reports;
          where += std::string(where.empty() ? " (" : ", ") + fixture + r + " at " +
                   F(chunk / 100.0, 2) + " s";
        }
        us_sum += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                      .count();
        ++chunks;
      });
    }
    Record("howling", "reports", rate, {static_cast<double>(reports)});
    if (!where.empty())
      where += ")";
    // us_sum / chunks is the mean time per chunk over all fixtures at that rate.
    md << "| howling detector | " << rate / 1000 << " kHz | " << reports << " reports in "
       << F(seconds, 0) << " s" << where << " | " << F(us_sum / chunks) << " |\n";
  }
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const std::vector<int> labels = Labels(rate);
    std::string cells;
    double us_sum = 0;
    size_t chunks = 0;
    for (const char* fixture : {"clean", "noisy_snr15", "noisy_snr5"}) {
      const Samples x = Read(std::string(fixture) + "_" + r + ".wav");
      // A new voice detector for each fixture.
      vrtc::VoiceDetection vad(16000, vrtc::VoiceDetection::kModerateLikelihood);
      size_t agree = 0, total = 0;
      ForEachChunk(x, rate, [&](vrtc::AudioBuffer& buffer, size_t chunk) {
        const auto start = std::chrono::steady_clock::now();
        const bool voice = vad.ProcessCaptureAudio(buffer);
        us_sum += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                      .count();
        ++chunks;
        // Chunks past the end of the labels are timed but left out of the agreement count.
        if (chunk < labels.size()) {
          agree += (voice == (labels[chunk] == 1)) ? 1 : 0;
          ++total;
        }
      });
      // Agreement is the percentage of labelled chunks where the detector's decision matches label
      // 1. The max with 1 guards a fixture that has no labels.
      Record("voice", fixture, rate, {100.0 * agree / std::max<size_t>(total, 1)});
      cells += std::string(cells.empty() ? "" : ", ") + fixture + " " +
               F(100.0 * agree / std::max<size_t>(total, 1), 0) + " %";
    }
    md << "| voice detection | " << rate / 1000 << " kHz | agreement: " << cells << " | "
       << F(us_sum / chunks) << " |\n";
  }
  for (int rate : {16000, 48000}) {
    const std::string r = std::to_string(rate);
    const Samples x = Read("noisy_snr15_" + r + ".wav");
    // Checks the transient suppressor on the noisy_snr15 fixture against a pure delay of its
    // input.
    vrtc::TransientSuppressor ts;
    ts.Initialize(rate, rate, 1);
    const size_t n = rate / 100;
    std::vector<float> chunk(n);
    std::vector<float> out;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + n <= x.size(); at += n) {
      for (size_t i = 0; i < n; ++i)
        chunk[i] = x[at + i];
      // Each chunk is processed in place and then appended, so out holds the suppressor's whole
      // output in order.
      ts.Suppress(chunk.data(), n, 1, nullptr, 0, nullptr, 0, 1.f, false);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    // The elapsed time divided by the number of chunks processed.
    const double us = std::chrono::duration<double, std::micro>(
                          std::chrono::steady_clock::now() - start).count() / (out.size() / n);
    size_t mismatches = 0;
    // Output sample i is compared exactly with input sample i - buffer_delay(). The inputs are
    // whole numbers stored as floats, so an output that is the input delayed compares equal
    // exactly.
    for (size_t i = ts.buffer_delay(); i < out.size(); ++i)
      mismatches += out[i] != x[i - ts.buffer_delay()] ? 1 : 0;
    Record("transient", "differing samples", rate, {static_cast<double>(mismatches)});
    md << "| transient suppressor, no key pressed | " << rate / 1000 << " kHz | delay "
       << ts.buffer_delay() << " samples, " << mismatches << " samples differ | " << F(us)
       << " |\n";
  }
  md << "\n";
}

}  // namespace

// Sets the file-level folder and row sink, writes the heading and each section in turn into one
// stream, and returns the markdown. rows, when given, receives each section's recorded figures.
std::string MakeQualityReport(const std::string& fixture_folder, std::vector<ReportRow>* rows) {
  g_folder = fixture_folder;
  g_rows = rows;
  std::ostringstream md;
  md << "# Audio processing quality\n\n"
        "Generated by `tools/audio_quality/make_report.sh` from the fixtures of "
        "`tools/audio_quality/make_quality_fixtures.py` (espeak-ng talkers, sox, numpy; 16 "
        "and 48 kHz). Timings are wall-clock on the machine that made the report, for "
        "comparison between rows only.\n\n";
  EchoSection(md);
  EngineEchoSection(md);
  DriftSection(md);
  NoiseSection(md);
  GainSection(md);
  StageSection(md);
  DetectorSection(md);
  // Clearing g_rows keeps the caller's vector from receiving rows after this returns.
  g_rows = nullptr;
  return md.str();
}

}  // namespace audio_quality
