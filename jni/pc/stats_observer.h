// Statistics reports delivered to Java: the standard report as a Java
// RTCStatsReport (RTCStatsCollectorCallback) and the legacy list as a Java
// StatsReport[] (StatsObserver).
//
//   rtc::scoped_refptr<vrtc::jni::RTCStatsCollectorCallbackWrapper> callback(
//       new rtc::RefCountedObject<vrtc::jni::RTCStatsCollectorCallbackWrapper>(env, j_callback));
//   pc->GetStats(callback.get());   // onStatsDelivered on the signalling thread
#ifndef JNI_PC_STATS_OBSERVER_H_
#define JNI_PC_STATS_OBSERVER_H_

#include <jni.h>

#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

class RTCStatsCollectorCallbackWrapper : public RTCStatsCollectorCallback {
 public:
  RTCStatsCollectorCallbackWrapper(JNIEnv* env, const JavaRef<jobject>& j_callback);
  ~RTCStatsCollectorCallbackWrapper() override;

  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override;

 private:
  const ScopedJavaGlobalRef<jobject> j_callback_;
};

class StatsObserverJni : public StatsObserver {
 public:
  StatsObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer);
  ~StatsObserverJni() override;

  void OnComplete(const StatsReports& reports) override;

 private:
  const ScopedJavaGlobalRef<jobject> j_observer_;
};

// The Java RTCStatsReport of `report`: every defined member of every object,
// in the report's and the objects' order.
ScopedJavaLocalRef<jobject> NativeToJavaRtcStatsReport(
    JNIEnv* env, const rtc::scoped_refptr<const RTCStatsReport>& report);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_STATS_OBSERVER_H_
