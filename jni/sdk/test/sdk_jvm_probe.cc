// Natives of com.norvane.vexo.sdktest.SdkProbe: a recording engine behind a
// handle for the SDK class's natives, engine events and audio frames raised
// on native threads, the text conversion, and log capture.
#include <jni.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/benchmark.h"
#include "jni/java_types.h"
#include "jni/sdk/java_string.h"
#include "jni/sdk/test/recording_engine.h"
#include "test/scoped_log_capture.h"

// Builds the JNI symbol for one of the SdkProbe class's static natives: PROBE(jlong, newEngine)
// names its newEngine function. Default visibility keeps the symbol visible, so the JVM can find
// it by name.
#define PROBE(ret, name) \
  extern "C" __attribute__((visibility("default"))) ret Java_com_norvane_vexo_sdktest_SdkProbe_##name

namespace {

using vexo::test::RecordingEngine;
using VexoEngine::RtcConnection;

// A handle is a raw RecordingEngine pointer made by newEngine; it must not be used after
// deleteEngine.
RecordingEngine* Engine(jlong handle) { return reinterpret_cast<RecordingEngine*>(handle); }

// Serializes startLog and takeLog, which replace and read g_log.
std::mutex g_log_mutex;
std::unique_ptr<test::ScopedLogCapture> g_log;
// One buffer serves every engine handle: each setTextResult overwrites it, so every engine given a
// text points at the latest bytes.
std::string g_text_result;

// Runs `body` on a new native thread (attached by the bridge on first use).
template <typename F>
void OnNativeThread(bool native_thread, F body) {
  // With native_thread false the body runs on the calling Java thread. Otherwise the new thread is
  // joined before returning, so the body may capture the caller's locals by reference.
  if (!native_thread) {
    body();
    return;
  }
  std::thread thread(body);
  thread.join();
}

// Makes one call for each listed event, in a fixed order with fixed values, all on the same
// connection.
void RaiseAll(VexoEngine::IRtcEngineEventHandler* h) {
  const RtcConnection conn{"room-1", "user-1"};
  h->onJoinRoomSuccess(conn, 11);
  h->onLeaveRoom(conn);
  h->onUserJoined(conn, "u2", "nick", 12);
  h->onUserOffline(conn, "u2");
  h->onAudioStreamPublishStateChanged(conn, 1, 2, 13);
  h->onVideoStreamPublishStateChanged(conn, 2, 1, 3, 14);
  h->onUserMuteAudio(conn, "u2", true);
  h->onUserMuteVideo(conn, "u2", 2, false);
  h->onAudioSubscribeStateChanged(conn, "u2", 1, 3, 15);
  h->onVideoSubscribeStateChanged(conn, "u2", 2, 1, 3, 16);
  h->onVideoSizeChanged(conn, 2, "u2", 640, 360, 90);
  h->onKeyFrameRequested(conn, 0, "ignored");
  h->onTargetBitrateUpdated(conn, 0, 500);
  h->onConnectOtherRoom(conn, "u3", 0, "ok");
  h->onDisconnectOtherRoom(conn, "u3", 1, "bye");
  h->onEventReportCallback("{\"e\":1}");
  h->onLogMessage("a line", 2, std::string("tag"));
  h->onSEIMessageReceived(conn, "u2", "sei-text");
  h->onCustomRoomMessage(conn, "u2", "nick", "ev", "data");
  h->onCustomMessage(conn, "u2", "nick", "ev2", "data2");
  h->onFirstRemoteVideoFrameReceived(conn, "u2", 0, 320, 240, 17);
  h->onError(conn, -5, "bad");
  h->onWarning(conn, -1, "meh");
  h->onNetworkTypeChanged(conn, 4);
  h->onConnectionLost(conn);
  h->onConnectionStateChanged(conn, 3, 2);
}

// Values are computed in size_t and narrowed to 16 bits, so they wrap: index 0 gives -1000, index
// 1 gives -993, index 2 gives -986.
std::vector<int16_t> Pcm(int samples, int channels) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * channels);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7 - 1000);
  return pcm;
}

// The frame points into pcm without copying, so pcm must outlive every use of the frame. For
// example, 480 samples of 2 channels give 960 values and a dataSize of 1920 bytes.
VexoEngine::AudioFrame Frame(const std::vector<int16_t>& pcm, int samples, int channels) {
  VexoEngine::AudioFrame frame;
  frame.data = pcm.empty() ? nullptr : pcm.data();
  frame.samples = samples;
  frame.channels = channels;
  frame.sampleRate = 48000;
  frame.dataSize = static_cast<int64_t>(pcm.size() * 2);
  return frame;
}

}  // namespace

PROBE(jlong, newEngine)(JNIEnv*, jclass) { return reinterpret_cast<jlong>(new RecordingEngine()); }

PROBE(void, deleteEngine)(JNIEnv*, jclass, jlong handle) { delete Engine(handle); }

// Each recorded line ends in a newline; with no calls recorded the result is an empty string.
PROBE(jstring, takeCalls)(JNIEnv* env, jclass, jlong handle) {
  std::string joined;
  for (const std::string& call : Engine(handle)->TakeCalls()) joined += call + "\n";
  return env->NewStringUTF(joined.c_str());
}

PROBE(void, setFrontCamera)(JNIEnv*, jclass, jlong handle, jboolean front) {
  Engine(handle)->set_front_camera(front != 0);
}

// The engine's text result: the bytes as given, or null.
PROBE(void, setTextResult)(JNIEnv* env, jclass, jlong handle, jbyteArray bytes) {
  // A null array makes the engine return a null text from then on.
  if (!bytes) {
    Engine(handle)->set_text_result(nullptr);
    return;
  }
  std::vector<uint8_t> raw = vrtc::JavaByteArrayToByteVector(env, bytes);
  g_text_result.assign(raw.begin(), raw.end());
  Engine(handle)->set_text_result(g_text_result.c_str());
}

PROBE(jstring, toJavaString)(JNIEnv* env, jclass, jbyteArray bytes) {
  std::vector<uint8_t> raw = vrtc::JavaByteArrayToByteVector(env, bytes);
  return vexo::android::ToJavaString(env, std::string(raw.begin(), raw.end())).Release();
}

// Returns false and raises nothing when no handler has been registered.
PROBE(jboolean, raiseEvents)(JNIEnv*, jclass, jlong handle, jboolean native_thread) {
  VexoEngine::IRtcEngineEventHandler* handler = Engine(handle)->handler();
  if (!handler) return JNI_FALSE;
  OnNativeThread(native_thread, [handler] { RaiseAll(handler); });
  return JNI_TRUE;
}

// A volume indication with `count` entries; the second entry's user id is null.
PROBE(void, raiseVolume)(JNIEnv*, jclass, jlong handle, jint count) {
  // With count 3 the entries are ("speaker",100,true), (null,101,false) and ("speaker",102,true);
  // count 0 passes a null array. The total volume is 77 in every case.
  VexoEngine::IRtcEngineEventHandler* handler = Engine(handle)->handler();
  std::vector<VexoEngine::AudioVolumeInfo> infos(count);
  for (int i = 0; i < count; ++i) {
    infos[i].userId = i == 1 ? nullptr : "speaker";
    infos[i].volume = 100 + i;
    infos[i].vad = i % 2 == 0;
  }
  OnNativeThread(true, [&] {
    handler->onAudioVolumeIndication(RtcConnection{"room-1", "user-1"},
                                     infos.empty() ? nullptr : infos.data(), count, 77);
  });
}

// Local entry i gets width 640+i. Remote entry 0 has a null user id and the others have "remote",
// with packet loss 5+i. sentBytes is 2^40, above the 32-bit range.
PROBE(void, raiseStats)(JNIEnv*, jclass, jlong handle, jint local_count, jint remote_count) {
  VexoEngine::IRtcEngineEventHandler* handler = Engine(handle)->handler();
  std::vector<VexoEngine::RtcLocalStats> locals(local_count);
  for (int i = 0; i < local_count; ++i) {
    locals[i].width = 640 + i;
    locals[i].audioCaptureState = 3;
  }
  std::vector<VexoEngine::RtcRemoteStats> remotes(remote_count);
  for (int i = 0; i < remote_count; ++i) {
    remotes[i].userId = i == 0 ? nullptr : "remote";
    remotes[i].audioPacketLoss = 5 + i;
    remotes[i].streamType = 1;
  }
  VexoEngine::RtcStats stats;
  stats.appCpu = 1;
  stats.systemCpu = 2;
  stats.upLoss = 3;
  stats.downLoss = 4;
  stats.rtt = 5;
  stats.gatewayRtt = 6;
  stats.sentBytes = 1LL << 40;
  stats.receivedBytes = 9;
  stats.localStats = locals.empty() ? nullptr : locals.data();
  stats.localStatsCount = local_count;
  stats.remoteStats = remotes.empty() ? nullptr : remotes.data();
  stats.remoteStatsCount = remote_count;
  OnNativeThread(true, [&] { handler->onRtcStats(RtcConnection{"room-1", "user-1"}, stats); });
}

PROBE(jboolean, remoteFrame)(JNIEnv* env, jclass, jlong handle, jstring user, jint samples,
                             jint channels) {
  VexoEngine::IRtcAudioFrameObserver* observer = Engine(handle)->observer();
  if (!observer) return JNI_FALSE;
  // A null Java user becomes an empty text, so the observer never receives a null user id.
  std::string user_id = user ? vrtc::JavaToStdString(env, user) : std::string();
  std::vector<int16_t> pcm = Pcm(samples, channels);
  OnNativeThread(true, [&] { observer->onRemoteAudioFrame(user_id.c_str(), Frame(pcm, samples, channels)); });
  return JNI_TRUE;
}

PROBE(jboolean, roomFrame)(JNIEnv*, jclass, jlong handle, jint samples, jint channels) {
  VexoEngine::IRtcRoomAudioFrameObserver* observer = Engine(handle)->room_observer();
  if (!observer) return JNI_FALSE;
  std::vector<int16_t> pcm = Pcm(samples, channels);
  OnNativeThread(true, [&] { observer->onRoomAudioFrame(Frame(pcm, samples, channels)); });
  return JNI_TRUE;
}

// The old capture is destroyed before the new one is made, so two captures never run at once; the
// new one starts at LS_SENSITIVE.
PROBE(void, startLog)(JNIEnv*, jclass) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.reset();
  g_log = std::make_unique<test::ScopedLogCapture>(rtc::LS_SENSITIVE);
}

// The captured lines as "<severity> <text>" lines.
PROBE(jstring, takeLog)(JNIEnv* env, jclass) {
  // Trailing newlines are stripped and the severity is written as its number. The capture ends
  // here, so later lines need another startLog, and without a capture the result is an empty
  // string.
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string joined;
  if (g_log) {
    for (const test::CapturedLogLine& line : g_log->lines()) {
      std::string text = line.text;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      joined += std::to_string(static_cast<int>(line.severity)) + " " + text + "\n";
    }
  }
  g_log.reset();
  return vexo::android::ToJavaString(env, joined).Release();
}

// The room audio-frame callback, 10 ms of 48 kHz stereo per iteration, under
// libbenchmark on an attached native thread; its console report is returned.
PROBE(jstring, benchmarkRoomFrame)(JNIEnv* env, jclass, jlong handle) {
  // Each call registers one more benchmark with the library and then runs every registered one.
  // frame is captured by reference and lives until this function returns, after the run has ended.
  VexoEngine::IRtcRoomAudioFrameObserver* observer = Engine(handle)->room_observer();
  if (!observer) return env->NewStringUTF("no room observer");
  std::vector<int16_t> pcm = Pcm(480, 2);
  const VexoEngine::AudioFrame frame = Frame(pcm, 480, 2);
  benchmark::RegisterBenchmark("BM_RoomAudioFrameCallback_48kHzStereo10ms",
                               [observer, &frame](benchmark::State& state) {
                                 for (auto _ : state) observer->onRoomAudioFrame(frame);
                               })
      ->Unit(benchmark::kMicrosecond);
  std::ostringstream report;
  OnNativeThread(true, [&] {
    // OO_None turns off colour and the other console options, so the report returned to Java is
    // plain text.
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
  });
  return env->NewStringUTF(report.str().c_str());
}
