// Natives of PcProbe, for the peer-connection API's JVM tests: the JNI global
// reference count (JVMTI's heap walk, one count per global handle), and
// scenarios that drive the bridge's observers with native objects the tests
// control.
#include <jni.h>
#include <jvmti.h>
#include <string.h>

#include "jni/jvm.h"
#include "rtc_base/checks.h"

namespace {

jint JNICALL CountGlobalRoot(jvmtiHeapReferenceKind reference_kind,
                             const jvmtiHeapReferenceInfo* /*reference_info*/,
                             jlong /*class_tag*/, jlong /*referrer_class_tag*/, jlong /*size*/,
                             jlong* /*tag_ptr*/, jlong* /*referrer_tag_ptr*/, jint /*length*/,
                             void* user_data) {
  if (reference_kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL) ++*static_cast<jlong*>(user_data);
  // Roots only: nothing they reach is visited.
  return 0;
}

jvmtiEnv* GetJvmti() {
  static jvmtiEnv* jvmti = [] {
    jvmtiEnv* env = nullptr;
    RTC_CHECK_EQ(vrtc::jni::GetJVM()->GetEnv(reinterpret_cast<void**>(&env), JVMTI_VERSION_1_2),
                 JNI_OK);
    jvmtiCapabilities capabilities;
    memset(&capabilities, 0, sizeof(capabilities));
    capabilities.can_tag_objects = 1;
    RTC_CHECK_EQ(env->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    return env;
  }();
  return jvmti;
}

}  // namespace

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_pctest_PcProbe_countJniGlobalRefs(JNIEnv*, jclass) {
  jvmtiHeapCallbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.heap_reference_callback = &CountGlobalRoot;
  jlong count = 0;
  RTC_CHECK_EQ(GetJvmti()->FollowReferences(0, nullptr, nullptr, &callbacks, &count),
               JVMTI_ERROR_NONE);
  return count;
}

// ---- scenarios ---------------------------------------------------------------

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/stats/rtc_stats.h"
#include "api/stats/rtc_stats_report.h"
#include "jni/java_types.h"
#include "jni/pc/peer_connection_factory.h"
#include "jni/pc/peer_connection_observer.h"
#include "jni/pc/stats_observer.h"
#include "pc/audio_track.h"
#include "p2p/base/adapter_info.h"
#include "pc/media_stream.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace {

// A statistics object with one member of each kind the conversion treats
// specially, and one member left undefined.
class ProbeStats : public vrtc::RTCStats {
 public:
  ProbeStats(std::string id, int64_t timestamp_us) : RTCStats(std::move(id), timestamp_us) {}
  ProbeStats(const ProbeStats& other)
      : RTCStats(other),
        largest(other.largest),
        unsigned_sequence(other.unsigned_sequence),
        largest_unsigned(other.largest_unsigned),
        never_set(other.never_set),
        names(other.names) {}

  std::unique_ptr<RTCStats> Copy() const override { return std::make_unique<ProbeStats>(*this); }
  const char* Type() const override { return "probe"; }
  std::vector<const vrtc::RTCStatsMemberInterface*> Members(size_t extra) const override {
    std::vector<const vrtc::RTCStatsMemberInterface*> members = RTCStats::Members(extra + 5);
    members.insert(members.end(),
                   {&largest, &unsigned_sequence, &largest_unsigned, &never_set, &names});
    return members;
  }

  vrtc::RTCStatsMember<uint64_t> largest{"largest", std::numeric_limits<uint64_t>::max()};
  vrtc::RTCStatsMember<std::vector<uint32_t>> unsigned_sequence{
      "unsignedSequence", std::vector<uint32_t>{std::numeric_limits<uint32_t>::max(), 7}};
  vrtc::RTCStatsMember<uint32_t> largest_unsigned{"largestUnsigned",
                                                  std::numeric_limits<uint32_t>::max()};
  vrtc::RTCStatsMember<int32_t> never_set{"neverSet"};
  vrtc::RTCStatsMember<std::vector<std::string>> names{"names",
                                                       std::vector<std::string>{"a", "b"}};
};

rtc::scoped_refptr<vrtc::RTCStatsReport> ProbeReport(int objects) {
  rtc::scoped_refptr<vrtc::RTCStatsReport> report = vrtc::RTCStatsReport::Create(1234);
  for (int i = 0; i < objects; ++i) {
    report->Add(std::make_unique<ProbeStats>("P" + std::to_string(i), 1000 + i));
  }
  return report;
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_pctest_PcProbe_factoryHasNetworkMonitor(JNIEnv*, jclass, jlong owned) {
  return vrtc::jni::OwnedFactoryAndThreads::FromJava(owned)->network_monitor_factory() != nullptr;
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_pctest_PcProbe_factoryHasAudioProcessing(JNIEnv*, jclass, jlong owned) {
  return vrtc::jni::OwnedFactoryAndThreads::FromJava(owned)->factory()->GetAudioProcessing() !=
         nullptr;
}

extern "C" JNIEXPORT jint JNICALL Java_com_norvane_vexo_pctest_PcProbe_openDescriptor(
    JNIEnv* env, jclass, jstring j_path) {
  return open(vrtc::JavaToStdString(env, j_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// Whether descriptor `fd` is still open on the file at `j_path`. The number
// alone cannot tell: once closed, it is free for whatever the JVM's or the
// factory's threads open next.
extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_pctest_PcProbe_isDescriptorOpen(
    JNIEnv* env, jclass, jint fd, jstring j_path) {
  if (fcntl(fd, F_GETFD) == -1) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length < 0) return false;
  char file[PATH_MAX];
  if (realpath(vrtc::JavaToStdString(env, j_path).c_str(), file) == nullptr) return false;
  return std::string(target, static_cast<size_t>(length)) == file;
}

// Hands `objects` probe objects (0: an empty report) to a Java callback the
// way the statistics collector does.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_pctest_PcProbe_deliverProbeStats(
    JNIEnv* env, jclass, jobject j_callback, jint objects) {
  rtc::scoped_refptr<vrtc::jni::RTCStatsCollectorCallbackWrapper> callback(
      new rtc::RefCountedObject<vrtc::jni::RTCStatsCollectorCallbackWrapper>(
          env, vrtc::JavaParamRef<jobject>(env, j_callback)));
  callback->OnStatsDelivered(ProbeReport(objects));
}

// Nanoseconds per conversion of a report of `objects` objects to Java.
extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_pctest_PcProbe_statsConversionNanos(
    JNIEnv* env, jclass, jint objects, jint iterations) {
  rtc::scoped_refptr<const vrtc::RTCStatsReport> report = ProbeReport(objects);
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < iterations; ++i) {
    vrtc::ScopedLocalRefFrame frame(env);
    vrtc::jni::NativeToJavaRtcStatsReport(env, report);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int64_t nanos =
      (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  return nanos / iterations;
}

// The observer's stream and transceiver bookkeeping: a remote stream with two
// audio tracks announced twice, the connection's transceivers announced
// through onTrack, the events the observer ignores, then the observer's end;
// a track added to the stream afterwards must reach no Java object.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_pctest_PcProbe_observerScenario(
    JNIEnv* env, jclass, jobject j_observer, jlong native_pc) {
  auto observer = std::make_unique<vrtc::jni::PeerConnectionObserverJni>(
      env, vrtc::JavaParamRef<jobject>(env, j_observer));
  rtc::scoped_refptr<vrtc::MediaStream> stream = vrtc::MediaStream::Create("remote");
  stream->AddTrack(vrtc::AudioTrack::Create("first", nullptr).get());
  stream->AddTrack(vrtc::AudioTrack::Create("second", nullptr).get());
  observer->OnAddStream(stream);
  observer->OnAddStream(stream);
  auto* pc = reinterpret_cast<vrtc::PeerConnectionInterface*>(static_cast<intptr_t>(native_pc));
  for (const auto& transceiver : pc->GetTransceivers()) observer->OnTrack(transceiver);
  observer->OnMediaNetWorkChange(true);
  observer->OnSelectAdapterChange(rtc::AdapterInfo());
  observer->OnAdapterInfo({});
  observer->OnCandidateGatheringError("192.0.2.1", "stun:example.org", 701, "unreachable");
  observer->OnInterestingUsage(1);
  observer->OnRemoveTrack(nullptr);
  observer.reset();
  stream->AddTrack(vrtc::AudioTrack::Create("late", nullptr).get());
}

// Sends `count` binary messages of `size` bytes through the native channel
// behind a Java DataChannel, as native code would (the benchmark's baseline).
extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_pctest_PcProbe_sendNative(
    JNIEnv* env, jclass, jobject j_channel, jint count, jint size) {
  jclass clazz = env->GetObjectClass(j_channel);
  jmethodID get = env->GetMethodID(clazz, "getNativeDataChannel", "()J");
  env->DeleteLocalRef(clazz);
  auto* channel = reinterpret_cast<vrtc::DataChannelInterface*>(
      static_cast<intptr_t>(env->CallLongMethod(j_channel, get)));
  const std::vector<uint8_t> bytes(static_cast<size_t>(size), 0x5a);
  bool all_sent = true;
  for (int i = 0; i < count; ++i) {
    all_sent &= channel->Send(vrtc::DataBuffer(rtc::CopyOnWriteBuffer(bytes.data(), bytes.size()),
                                               /*binary=*/true));
  }
  return all_sent;
}
