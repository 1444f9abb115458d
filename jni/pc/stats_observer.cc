/*
 * Converts statistics into Java objects and delivers them to Java callbacks. For the standard
 * report, each stats object becomes a Java RTCStats whose defined members are collected into a map
 * keyed by member name. Those objects are then put into a map keyed by id and passed to
 * RTCStatsReport.create. For the legacy reports, each report becomes a StatsReport holding an
 * array of name and text Value pairs, and the array of reports goes to onComplete. The loops over
 * objects and reports each run inside a local-reference frame, one per item.
 */
#include "jni/pc/stats_observer.h"

#include <string>
#include <vector>

#include "api/stats/rtc_stats.h"
#include "api/stats_types.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/internal/java_class.h"

namespace vrtc {
namespace jni {
namespace {

// java.math.BigInteger from the value's decimal text: the full unsigned range.
ScopedJavaLocalRef<jobject> NativeToJavaBigInteger(JNIEnv* env, uint64_t value) {
  static JavaMethodSlot init(nullptr);
  // For example, 18446744073709551615, the largest uint64_t, is above Java's long maximum of
  // 9223372036854775807. The value therefore travels as decimal text, and BigInteger parses it
  // exactly.
  ScopedJavaLocalRef<jstring> j_text = NativeToJavaString(env, std::to_string(value));
  return NewJavaObject<jobject>(env, NORVANE_PC_CLASS(env, java_math_BigInteger),
                                "(Ljava/lang/String;)V", &init, j_text.obj());
}

ScopedJavaLocalRef<jobjectArray> NativeToJavaBigIntegerArray(JNIEnv* env,
                                                             const std::vector<uint64_t>& values) {
  // Elements start as null and are filled in index order. Each element's local reference is
  // deleted at the end of its loop iteration.
  ScopedJavaLocalRef<jobjectArray> j_array(
      env, env->NewObjectArray(static_cast<jsize>(values.size()),
                               NORVANE_PC_CLASS(env, java_math_BigInteger), nullptr));
  for (size_t i = 0; i < values.size(); ++i) {
    ScopedJavaLocalRef<jobject> j_value = NativeToJavaBigInteger(env, values[i]);
    env->SetObjectArrayElement(j_array.obj(), static_cast<jsize>(i), j_value.obj());
  }
  return j_array;
}

// Any local reference as a plain object reference.
template <typename T>
ScopedJavaLocalRef<jobject> AsJavaObject(JNIEnv* env, ScopedJavaLocalRef<T> ref) {
  // Releasing the reference and wrapping it again moves the same local reference into a jobject
  // holder on `env`. No new reference is made, and none is deleted twice.
  return ScopedJavaLocalRef<jobject>(env, ref.Release());
}

template <typename T>
const T& MemberValue(const RTCStatsMemberInterface& member) {
  // Precondition: T must be the member's real value type. MemberToJava chooses T from TypeCode, so
  // the downcast matches.
  return *static_cast<const RTCStatsMember<T>&>(member);
}

ScopedJavaLocalRef<jobject> MemberToJava(JNIEnv* env, const RTCStatsMemberInterface& member) {
  using Type = RTCStatsMemberInterface::Type;
  // Each scalar becomes its boxed Java type and each sequence becomes a Java array, using a Java
  // type wide enough for the native range.
  switch (member.TypeCode()) {
    case Type::kBool:
      return NativeToJavaBoolean(env, MemberValue<bool>(member));
    case Type::kInt32:
      return NativeToJavaInteger(env, MemberValue<int32_t>(member));
    case Type::kUint32:
      // Widened: Java has no unsigned 32-bit type.
      return NativeToJavaLong(env, MemberValue<uint32_t>(member));
    case Type::kInt64:
      return NativeToJavaLong(env, MemberValue<int64_t>(member));
    case Type::kUint64:
      return NativeToJavaBigInteger(env, MemberValue<uint64_t>(member));
    case Type::kDouble:
      return NativeToJavaDouble(env, MemberValue<double>(member));
    case Type::kString:
      return AsJavaObject(env, NativeToJavaString(env, MemberValue<std::string>(member)));
    case Type::kSequenceBool:
      return AsJavaObject(env, NativeToJavaBooleanArray(env, MemberValue<std::vector<bool>>(member)));
    case Type::kSequenceInt32:
      return AsJavaObject(env, NativeToJavaIntegerArray(env, MemberValue<std::vector<int32_t>>(member)));
    case Type::kSequenceUint32: {
      const std::vector<uint32_t>& values = MemberValue<std::vector<uint32_t>>(member);
      // The values are copied into int64_t elements so that they keep their sign. For example,
      // 4294967295 stays 4294967295 instead of becoming -1 as a Java int.
      return AsJavaObject(env, NativeToJavaLongArray(env, std::vector<int64_t>(values.begin(), values.end())));
    }
    case Type::kSequenceInt64:
      return AsJavaObject(env, NativeToJavaLongArray(env, MemberValue<std::vector<int64_t>>(member)));
    case Type::kSequenceUint64:
      return AsJavaObject(env, NativeToJavaBigIntegerArray(env, MemberValue<std::vector<uint64_t>>(member)));
    case Type::kSequenceDouble:
      return AsJavaObject(env, NativeToJavaDoubleArray(env, MemberValue<std::vector<double>>(member)));
    case Type::kSequenceString:
      return AsJavaObject(env, NativeToJavaStringArray(env, MemberValue<std::vector<std::string>>(member)));
  }
  // This is reached only for a type code that no case handles, and the member then maps to a null
  // value.
  return ScopedJavaLocalRef<jobject>(env, nullptr);
}

ScopedJavaLocalRef<jobject> NativeToJavaRtcStats(JNIEnv* env, const RTCStats& stats) {
  JavaMapBuilder members(env);
  for (const RTCStatsMemberInterface* member : stats.Members()) {
    // Members without a value are left out of the map entirely rather than mapped to null.
    if (!member->is_defined()) continue;
    ScopedJavaLocalRef<jstring> j_name = NativeToJavaString(env, member->name());
    ScopedJavaLocalRef<jobject> j_value = MemberToJava(env, *member);
    members.put(j_name.obj(), j_value.obj());
  }
  ScopedJavaLocalRef<jstring> j_type = NativeToJavaString(env, stats.Type());
  ScopedJavaLocalRef<jstring> j_id = NativeToJavaString(env, stats.id());
  ScopedJavaLocalRef<jobject> j_members = members.GetJavaMap();
  static JavaMethodSlot create(nullptr);
  // The timestamp in microseconds is passed as a long, together with the type, the id and the
  // member map.
  return CallStaticMethod<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RTCStats), "create",
      "(JLjava/lang/String;Ljava/lang/String;Ljava/util/Map;)Lcom/norvane/vexo/core/RTCStats;",
      &create, static_cast<jlong>(stats.timestamp_us()), j_type.obj(), j_id.obj(),
      j_members.obj());
}

// Each legacy value becomes a StatsReport.Value made of its display name and its text form,
// whatever its native type.
ScopedJavaLocalRef<jobject> NativeToJavaLegacyReport(JNIEnv* env, const StatsReport& report) {
  ScopedJavaLocalRef<jobjectArray> j_values(
      env, env->NewObjectArray(static_cast<jsize>(report.values().size()),
                               NORVANE_PC_CLASS(env, com_norvane_vexo_core_StatsReport_00024Value),
                               nullptr));
  static JavaMethodSlot value_init(nullptr);
  // Values are written in the report's iteration order. The index counts up to values().size(),
  // which is the array's length.
  jsize index = 0;
  for (const auto& entry : report.values()) {
    ScopedJavaLocalRef<jstring> j_name = NativeToJavaString(env, entry.second->display_name());
    ScopedJavaLocalRef<jstring> j_text = NativeToJavaString(env, entry.second->ToString());
    ScopedJavaLocalRef<jobject> j_value = NewJavaObject<jobject>(
        env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_StatsReport_00024Value),
        "(Ljava/lang/String;Ljava/lang/String;)V", &value_init, j_name.obj(), j_text.obj());
    env->SetObjectArrayElement(j_values.obj(), index++, j_value.obj());
  }
  ScopedJavaLocalRef<jstring> j_id = NativeToJavaString(env, report.id()->ToString());
  ScopedJavaLocalRef<jstring> j_type = NativeToJavaString(env, report.TypeToString());
  static JavaMethodSlot report_init(nullptr);
  // The legacy timestamp is passed to Java as a double.
  return NewJavaObject<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_StatsReport),
      "(Ljava/lang/String;Ljava/lang/String;D[Lcom/norvane/vexo/core/StatsReport$Value;)V",
      &report_init, j_id.obj(), j_type.obj(), static_cast<jdouble>(report.timestamp()),
      j_values.obj());
}

}  // namespace

ScopedJavaLocalRef<jobject> NativeToJavaRtcStatsReport(
    JNIEnv* env, const rtc::scoped_refptr<const RTCStatsReport>& report) {
  // The builder is created before the loop, so its own references are not inside any per-object
  // frame and are not popped with one.
  JavaMapBuilder stats_by_id(env);
  for (const RTCStats& stats : *report) {
    // Each object's local references go before the next object's.
    ScopedLocalRefFrame frame(env);
    ScopedJavaLocalRef<jstring> j_id = NativeToJavaString(env, stats.id());
    // j_id and j_stats are destroyed before the frame, so their local references are deleted
    // first. Popping the frame then frees whatever other local references the conversion made.
    ScopedJavaLocalRef<jobject> j_stats = NativeToJavaRtcStats(env, stats);
    stats_by_id.put(j_id.obj(), j_stats.obj());
  }
  ScopedJavaLocalRef<jobject> j_map = stats_by_id.GetJavaMap();
  static JavaMethodSlot create(nullptr);
  return CallStaticMethod<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RTCStatsReport), "create",
      "(JLjava/util/Map;)Lcom/norvane/vexo/core/RTCStatsReport;", &create,
      static_cast<jlong>(report->timestamp_us()), j_map.obj());
}

RTCStatsCollectorCallbackWrapper::RTCStatsCollectorCallbackWrapper(
    JNIEnv* env, const JavaRef<jobject>& j_callback)
    : j_callback_(env, j_callback) {}

RTCStatsCollectorCallbackWrapper::~RTCStatsCollectorCallbackWrapper() = default;

void RTCStatsCollectorCallbackWrapper::OnStatsDelivered(
    const rtc::scoped_refptr<const RTCStatsReport>& report) {
  // Stats can be delivered on a native thread, so that thread is attached before the conversion
  // creates any Java objects.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_report = NativeToJavaRtcStatsReport(env, report);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RTCStatsCollectorCallback),
      j_callback_.obj(), "onStatsDelivered", "(Lcom/norvane/vexo/core/RTCStatsReport;)V", &id,
      j_report.obj());
}

StatsObserverJni::StatsObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer)
    : j_observer_(env, j_observer) {}

StatsObserverJni::~StatsObserverJni() = default;

void StatsObserverJni::OnComplete(const StatsReports& reports) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The array is made before the per-report frames, so it survives each pop. Slot i holds
  // reports[i].
  ScopedJavaLocalRef<jobjectArray> j_reports(
      env, env->NewObjectArray(static_cast<jsize>(reports.size()),
                               NORVANE_PC_CLASS(env, com_norvane_vexo_core_StatsReport), nullptr));
  for (size_t i = 0; i < reports.size(); ++i) {
    ScopedLocalRefFrame frame(env);
    ScopedJavaLocalRef<jobject> j_report = NativeToJavaLegacyReport(env, *reports[i]);
    env->SetObjectArrayElement(j_reports.obj(), static_cast<jsize>(i), j_report.obj());
  }
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_StatsObserver),
                           j_observer_.obj(), "onComplete",
                           "([Lcom/norvane/vexo/core/StatsReport;)V", &id, j_reports.obj());
}

}  // namespace jni
}  // namespace vrtc
