// Natives of com.norvane.vexo.jnitest.NativeProbe: let the Java tests drive
// the bridge's helpers from Java threads and from native threads.
#include <jni.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jni/class_loader.h"
#include "jni/device_utils.h"
#include "jni/generated/class_slots.h"
#include "jni/generated/jni_helper_jni.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/packed_params.h"
#include "jni/scoped_java_ref_counted.h"
#include "rtc_base/logging.h"

// Expands to an exported, unmangled symbol named Java_com_norvane_vexo_jnitest_NativeProbe_<name>,
// so the JVM's default native-method lookup finds each function by its name with no
// RegisterNatives call; default visibility keeps the symbol exported even when the library hides
// symbols by default.
#define PROBE(ret, name) \
  extern "C" __attribute__((visibility("default"))) ret Java_com_norvane_vexo_jnitest_NativeProbe_##name

namespace {

using vrtc::JavaRef;
using vrtc::ScopedJavaLocalRef;

// Runs `body` on a fresh native thread named `name` and waits for it.
template <typename F>
void RunOnNativeThread(const std::string& name, F body) {
  // The lambda captures `name` and `body` by reference, which holds only because the join below
  // waits before either goes out of scope.
  std::thread thread([&] {
    // The kernel thread name is set before `body` runs, so anything the body does, attaching to
    // the JVM included, already happens under it; PR_SET_NAME keeps at most 15 bytes of it.
    prctl(PR_SET_NAME, name.c_str());
    body();
  });
  // Callers read what `body` wrote into their captured locals only after this returns, so the
  // thread must be joined, never detached.
  thread.join();
}

// Gets the name at run time: GetObjectClass of a jclass is java.lang.Class, whose getName is then
// invoked on `clazz`, giving the dotted Java name rather than the slash path.
std::string ClassName(JNIEnv* env, jclass clazz) {
  ScopedJavaLocalRef<jclass> class_class(env, env->GetObjectClass(clazz));
  jmethodID get_name = env->GetMethodID(class_class.obj(), "getName", "()Ljava/lang/String;");
  ScopedJavaLocalRef<jstring> name(env,
                                   static_cast<jstring>(env->CallObjectMethod(clazz, get_name)));
  vrtc::CheckNoJavaException(env, "Class.getName");
  return vrtc::JavaToStdString(env, name);
}

// Copies the bytes as they are, with no encoding step, so Java can compare exact output, embedded
// NUL bytes included.
jbyteArray ToByteArray(JNIEnv* env, const std::string& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

jobjectArray ToStringArray(JNIEnv* env, const std::vector<std::string>& values) {
  // Release takes the local reference out of the scoped wrapper so it outlives this frame as the
  // native method's return value.
  return vrtc::NativeToJavaStringArray(env, values).Release();
}

}  // namespace

PROBE(void, enableLogging)(JNIEnv*, jclass) {
  // Both settings are process-wide and stay in force for every later log line of every test.
  rtc::SetLogSeverityThreshold(rtc::LS_INFO);
  rtc::SetLogConsoleEcho(true);
}

// {Java thread name seen by the VM, kernel thread id, same env on a second call}.
PROBE(jobjectArray, attachOnNativeThread)(JNIEnv* env, jclass, jstring j_name,
                                          jboolean detach_itself) {
  // Converted on the calling Java thread, because `j_name` is a local reference of this thread's
  // env and must not be used from the native thread.
  const std::string name = vrtc::JavaToStdString(env, j_name);
  std::vector<std::string> result;
  RunOnNativeThread(name, [&] {
    JNIEnv* native_env = vrtc::AttachCurrentThreadIfNeeded();
    // A second call on an already attached thread must hand back the same env; this becomes the
    // third result.
    const bool same = vrtc::AttachCurrentThreadIfNeeded() == native_env;
    // Plain FindClass is enough here because java/lang/Thread is a system class.
    jclass thread_class = native_env->FindClass("java/lang/Thread");
    jmethodID current = native_env->GetStaticMethodID(thread_class, "currentThread",
                                                      "()Ljava/lang/Thread;");
    jobject thread = native_env->CallStaticObjectMethod(thread_class, current);
    vrtc::CheckNoJavaException(native_env, "Thread.currentThread");
    jmethodID get_name = native_env->GetMethodID(thread_class, "getName", "()Ljava/lang/String;");
    jstring java_name = static_cast<jstring>(native_env->CallObjectMethod(thread, get_name));
    vrtc::CheckNoJavaException(native_env, "Thread.getName");
    // The kernel thread id lets the test tell this native thread apart from the Java thread that
    // called the probe.
    result = {vrtc::JavaToModifiedUtf8String(native_env, java_name),
              std::to_string(syscall(SYS_gettid)), same ? "true" : "false"};
    // No Java frame returns on this native thread to drop these local references, so they are
    // deleted by hand.
    native_env->DeleteLocalRef(java_name);
    native_env->DeleteLocalRef(thread);
    native_env->DeleteLocalRef(thread_class);
    // With `detach_itself` the thread detaches before it ends; otherwise it ends still attached as
    // far as this code goes.
    if (detach_itself) vrtc::jni::GetJVM()->DetachCurrentThread();
  });
  // The strings were read on the native thread, but the Java array is built here with the caller's
  // env, whose local references are the ones valid as the return value.
  return ToStringArray(env, result);
}

// On a Java thread the environment is the caller's own and nothing is attached.
PROBE(jboolean, attachOnJavaThread)(JNIEnv* env, jclass) {
  // Both must hold: the attach helper returns the caller's own env and the bridge's GetEnv agrees
  // with it.
  return vrtc::AttachCurrentThreadIfNeeded() == env && vrtc::jni::GetEnv() == env;
}

// Plain FindClass on an attached native thread (system classes only).
PROBE(jboolean, findClassOnNativeThread)(JNIEnv* env, jclass, jstring j_path) {
  const std::string path = vrtc::JavaToStdString(env, j_path);
  bool found = false;
  RunOnNativeThread("find_class", [&] {
    JNIEnv* native_env = vrtc::AttachCurrentThreadIfNeeded();
    jclass clazz = native_env->FindClass(path.c_str());
    // A failed FindClass leaves an exception pending; it is cleared so the thread does not end
    // with it still set, and `found` rests on the null result alone.
    if (native_env->ExceptionCheck()) native_env->ExceptionClear();
    found = clazz != nullptr;
    if (clazz) native_env->DeleteLocalRef(clazz);
  });
  return found;
}

// vrtc::GetClass on an attached native thread: the class's Java name.
PROBE(jstring, getClassNameOnNativeThread)(JNIEnv* env, jclass, jstring j_path) {
  const std::string path = vrtc::JavaToStdString(env, j_path);
  std::string name;
  RunOnNativeThread("get_class", [&] {
    JNIEnv* native_env = vrtc::AttachCurrentThreadIfNeeded();
    ScopedJavaLocalRef<jclass> clazz = vrtc::GetClass(native_env, path.c_str());
    name = ClassName(native_env, clazz.obj());
  });
  return vrtc::NativeToJavaString(env, name).Release();
}

// `threads` native threads resolve one class into a fresh slot at once: all
// get the slot's reference, which is a global reference to the class.
PROBE(jboolean, lazyGetClassRace)(JNIEnv* env, jclass, jstring j_path, jint threads) {
  const std::string path = vrtc::JavaToStdString(env, j_path);
  // The slot is static so it has a fixed address shared by all workers; it is emptied on each call
  // so every race starts on an unresolved slot, and concurrent calls of this probe would share it.
  static vrtc::JavaClassSlot slot(nullptr);
  slot.store(nullptr);
  // Each worker attaches first and only then counts itself ready, so the LazyGetClass calls start
  // as close together as the spin allows.
  std::atomic<int> ready(0);
  std::vector<jclass> results(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // `i` is captured by value because the loop variable changes; each worker writes only its own
    // `results` element, so no lock is needed.
    workers.emplace_back([&, i] {
      JNIEnv* native_env = vrtc::AttachCurrentThreadIfNeeded();
      ready.fetch_add(1);
      // Start together; the deadline only guards against a thread that never came.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Busy-waits until all `threads` workers have arrived or ten seconds have passed.
      while (ready.load() < threads && std::chrono::steady_clock::now() < deadline) {
      }
      results[i] = vrtc::LazyGetClass(native_env, path.c_str(), &slot);
    });
  }
  for (std::thread& t : workers) t.join();
  jclass kept = slot.load();
  // The slot must end up holding a global reference; the comparison below is on raw handle values,
  // so each worker must have returned exactly the stored handle, not just the same class.
  bool all_same = kept != nullptr && env->GetObjectRefType(kept) == JNIGlobalRefType;
  for (jclass c : results) all_same = all_same && c == kept;
  ScopedJavaLocalRef<jclass> expected = vrtc::GetClass(env, path.c_str());
  // Also checks that the kept class is the one a fresh GetClass of the same path yields.
  all_same = all_same && env->IsSameObject(kept, expected.obj());
  // The probe gives back the slot's global reference itself and empties the slot, so the reference
  // does not outlive the test and the next call starts clean.
  env->DeleteGlobalRef(kept);
  slot.store(nullptr);
  return all_same;
}

// Fatal scenarios: each ends the process.
PROBE(void, lazyGetMissingClass)(JNIEnv* env, jclass, jstring j_path) {
  const std::string path = vrtc::JavaToStdString(env, j_path);
  // A slot separate from the race probe's, so a slot already filled there cannot hide the missing
  // class here.
  static vrtc::JavaClassSlot slot(nullptr);
  vrtc::LazyGetClass(env, path.c_str(), &slot);
}

PROBE(void, lazyGetMissingMethod)(JNIEnv* env, jclass, jstring j_name, jstring j_signature) {
  const std::string name = vrtc::JavaToStdString(env, j_name);
  const std::string signature = vrtc::JavaToStdString(env, j_signature);
  // Uses the generated JniHelper class slot shared with the generated call code, then a fresh
  // method slot, so only `name` and `signature` decide whether the lookup fails.
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_core_JniHelper,
                                    &g_com_norvane_vexo_core_JniHelper_clazz);
  static vrtc::JavaMethodSlot slot(nullptr);
  vrtc::LazyGetMethodId<vrtc::MethodKind::kStatic>(env, clazz, name.c_str(), signature.c_str(),
                                                   &slot);
}

// JniHelper.getStringBytes(null) throws inside a generated call.
PROBE(void, callThrowingJava)(JNIEnv* env, jclass) {
  vrtc::Java_JniHelper_getStringBytes(env, nullptr);
}

// An instance method called on null: no static call of it, an exception.
PROBE(void, callOnNullReceiver)(JNIEnv* env, jclass) {
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_core_JniHelper,
                                    &g_com_norvane_vexo_core_JniHelper_clazz);
  static vrtc::JavaMethodSlot hash_code(nullptr);
  // A null receiver with a class and instance-method slot given, as the comment above says.
  vrtc::CallInstanceMethod<jint>(env, clazz, nullptr, "hashCode", "()I", &hash_code);
}

PROBE(void, initGlobalsAgain)(JNIEnv*, jclass) {
  // Runs the global initialisation again with the JVM it already stored, to see how a repeated
  // initialisation behaves.
  vrtc::jni::InitGlobalJniVariables(vrtc::jni::GetJVM());
}

PROBE(void, initClassLoaderAgain)(JNIEnv* env, jclass) { vrtc::InitClassLoader(env); }

// Strings.
PROBE(jbyteArray, javaToStdString)(JNIEnv* env, jclass, jstring s) {
  // Paired with the next probe, the two converters can be compared byte for byte, for instance on
  // U+0000 or a character outside the BMP, where modified UTF-8 uses C0 80 and a six-byte
  // surrogate pair.
  return ToByteArray(env, vrtc::JavaToStdString(env, s));
}
PROBE(jbyteArray, javaToModifiedUtf8)(JNIEnv* env, jclass, jstring s) {
  return ToByteArray(env, vrtc::JavaToModifiedUtf8String(env, s));
}
PROBE(jstring, nativeToJavaString)(JNIEnv* env, jclass, jbyteArray bytes) {
  std::vector<uint8_t> text = vrtc::JavaByteArrayToByteVector(env, bytes);
  // The iterator-range std::string constructor keeps every byte, NULs included, before the
  // conversion to a Java string.
  return vrtc::NativeToJavaString(env, std::string(text.begin(), text.end())).Release();
}

// {Boolean[], Double[], Integer[], Long[], String[], boolean[], int[], String[0]}.
PROBE(jobjectArray, boxedArrays)(JNIEnv* env, jclass) {
  const int32_t ints[] = {7, -1, INT32_MAX};
  // Scoped local references, so each part is released when the function returns, after the result
  // array already holds it; this order is the order Java sees.
  ScopedJavaLocalRef<jobject> parts[] = {
      vrtc::NativeToJavaBooleanArray(env, {true, false}),
      vrtc::NativeToJavaDoubleArray(env, {1.5, -0.25}),
      vrtc::NativeToJavaIntegerArray(env, {1, INT32_MIN}),
      vrtc::NativeToJavaLongArray(env, {INT64_MAX, -2}),
      vrtc::NativeToJavaStringArray(env, {"a", "\xC3\xA9t\xC3\xA9"}),
      vrtc::NativeToJavaPrimitiveBooleanArray(env, {false, true, true}),
      vrtc::NativeToJavaIntArray(env, ints, 3),
      vrtc::NativeToJavaStringArray(env, {}),
  };
  jclass object_class = env->FindClass("java/lang/Object");
  // Element type Object lets arrays of different types share one array; the 8 must match the
  // number of parts.
  jobjectArray result = env->NewObjectArray(8, object_class, nullptr);
  for (int i = 0; i < 8; ++i) env->SetObjectArrayElement(result, i, parts[i].obj());
  env->DeleteLocalRef(object_class);
  return result;
}

PROBE(jstring, optionals)(JNIEnv* env, jclass, jobject b, jobject d, jobject i, jobject l) {
  auto b_value = vrtc::JavaToNativeOptionalBool(env, b);
  auto d_value = vrtc::JavaToNativeOptionalDouble(env, d);
  auto i_value = vrtc::JavaToNativeOptionalInt(env, i);
  // For example Boolean.TRUE, 1.5, null and 5 give "b=true d=1.500000 i=empty l=5", since
  // std::to_string prints doubles with six decimals.
  std::string text = "b=" + (b_value ? std::string(*b_value ? "true" : "false") : "empty");
  text += " d=" + (d_value ? std::to_string(*d_value) : "empty");
  text += " i=" + (i_value ? std::to_string(*i_value) : "empty");
  text += " l=" + std::to_string(vrtc::JavaToNativeLong(env, l));
  // And back: optional values to boxed Java values, empty to null.
  ScopedJavaLocalRef<jobject> back_d = vrtc::NativeToJavaDouble(env, d_value);
  ScopedJavaLocalRef<jobject> back_i = vrtc::NativeToJavaInteger(env, i_value);
  // "back=ok" needs both: a present value comes back as a non-null box and an empty one as null.
  text += back_d.is_null() == !d_value && back_i.is_null() == !i_value ? " back=ok" : " back=bad";
  return vrtc::NativeToJavaString(env, text).Release();
}

PROBE(jstring, enumName)(JNIEnv* env, jclass, jobject e) {
  return vrtc::NativeToJavaString(env, vrtc::GetJavaEnumName(env, e)).Release();
}

PROBE(jstring, iterableStrings)(JNIEnv* env, jclass, jobject list) {
  std::string text;
  // Each string is followed by "|", so ["a", "b"] gives "a|b|" and an empty list gives "".
  for (const std::string& s : vrtc::JavaToStdVectorStrings(env, list)) text += s + "|";
  return vrtc::NativeToJavaString(env, text).Release();
}

// Counts the elements of any Iterable with the range form.
PROBE(jint, iterableCount)(JNIEnv* env, jclass, jobject iterable) {
  int count = 0;
  vrtc::Iterable range(env, iterable);
  // Uses the explicit begin, end and ++ form rather than a range-for, so the iterator operations
  // are driven one by one.
  for (auto it = range.begin(); it != range.end(); ++it) ++count;
  return count;
}

PROBE(jstring, mapStrings)(JNIEnv* env, jclass, jobject map) {
  std::string text;
  for (const auto& entry : vrtc::JavaToStdMapStrings(env, map)) {
    // Each entry becomes "key=value;", in the order JavaToStdMapStrings yields them.
    text += entry.first + "=" + entry.second + ";";
  }
  return vrtc::NativeToJavaString(env, text).Release();
}

PROBE(jobject, buildList)(JNIEnv* env, jclass) {
  vrtc::JavaListBuilder list(env);
  // Added as 3, 1, 2, an order that is not sorted; each temporary Integer reference stays alive
  // until `add` returns.
  for (int i : {3, 1, 2}) list.add(vrtc::NativeToJavaInteger(env, i).obj());
  return list.java_list().Release();
}

PROBE(jobject, buildMap)(JNIEnv* env, jclass) {
  vrtc::JavaMapBuilder map(env);
  for (const char* key : {"z", "a", "m"}) {
    // The value is the key's first character code widened to a long, so "z" maps to 122, "a" to 97
    // and "m" to 109.
    map.put(vrtc::NativeToJavaString(env, key).obj(), vrtc::NativeToJavaLong(env, key[0]).obj());
  }
  return map.GetJavaMap().Release();
}

PROBE(jbyteArray, byteArrayRoundTrip)(JNIEnv* env, jclass, jbyteArray in) {
  std::vector<int8_t> bytes = vrtc::JavaToNativeByteArray(env, in);
  return ToByteArray(env, std::string(bytes.begin(), bytes.end()));
}

PROBE(jobjectArray, objectArrayToVector)(JNIEnv* env, jclass, jobjectArray in) {
  std::vector<std::string> strings = vrtc::JavaToNativeVector<std::string>(
      env, in, [](JNIEnv* e, const JavaRef<jobject>& element) {
        return "<" + vrtc::JavaToStdString(e, static_cast<jstring>(element.obj())) + ">";
      });
  return ToStringArray(env, strings);
}

PROBE(jobject, directBuffer)(JNIEnv* env, jclass) {
  // A direct buffer points at this memory without copying it, so the bytes must outlive the
  // buffer; static storage gives them the process's lifetime, and the length leaves out the
  // terminating NUL, 12 bytes.
  static char bytes[] = "native bytes";
  return vrtc::NewDirectByteBuffer(env, bytes, sizeof(bytes) - 1).Release();
}

// Adopts `obj` and lets the holder end on a native thread or here.
PROBE(void, dropRefCounted)(JNIEnv* env, jclass, jobject obj, jboolean on_native_thread) {
  vrtc::ScopedJavaRefCounted holder = vrtc::ScopedJavaRefCounted::Adopt(env, obj);
  if (on_native_thread) {
    // Moving into `moved` makes the native thread run the destructor that owns the reference;
    // `holder`'s own destructor still runs here afterwards on its moved-from state.
    RunOnNativeThread("ref_counted", [&] { vrtc::ScopedJavaRefCounted moved(std::move(holder)); });
  }
}

// A default-constructed holder is destroyed at once, exercising destruction with nothing held.
PROBE(void, dropEmptyRefCounted)(JNIEnv*, jclass) { vrtc::ScopedJavaRefCounted empty; }

// Device values, read on a native thread.
PROBE(jobjectArray, deviceValues)(JNIEnv* env, jclass) {
  using namespace vexo::android;
  std::vector<std::string> values;
  // No JNIEnv is passed to these helpers and this thread is not attached beforehand, so whatever
  // JNI access they need starts from an unattached native thread.
  RunOnNativeThread("device_utils", [&] {
    values = {CallDeviceUtilsGetDeviceMode(), CallDeviceUtilsGetDeviceType(),
              CallDeviceUtilsGetOsType(),     CallDeviceUtilsGetSdkType(),
              CallDeviceUtilsGetOsVersion(),  CallDeviceUtilsGetUniqueDeviceId(),
              GetDeviceCpuCoreCount(),        GetDeviceCpuMaxFreq(),
              GetDeviceCpuName(),             GetDeviceSdkVersion(),
              GetDeviceTotalMemory(),         GetCpuAbility(),
              GetMemoryCapacity(),            GetCpuBrandString(),
              GetCpuModelInfo(),              GetNetType(),
              GetAppDataDirectory(),          GetProcessMemoryMB()};
  });
  // Eighteen strings in the fixed order listed above.
  return ToStringArray(env, values);
}

PROBE(void, setUniqueDeviceId)(JNIEnv* env, jclass, jstring id) {
  vexo::android::SetUniqueDeviceId(vrtc::JavaToStdString(env, id));
}

// One packed array of the given kind, described as text; null when refused.
PROBE(jstring, unpack)(JNIEnv* env, jclass, jint kind, jbyteArray j_array) {
  using namespace vexo::android;
  // `d` and `n` point into this vector, which lives until the function returns.
  const std::vector<uint8_t> a = vrtc::JavaByteArrayToByteVector(env, j_array);
  const uint8_t* d = a.data();
  const size_t n = a.size();
  std::string t;
  auto add = [&t](const std::string& key, const std::string& value) {
    // The first pair is written bare and later ones get a comma first: "appId=x" then ",token=y".
    t += (t.empty() ? "" : ",") + key + "=" + value;
  };
  auto num = [](int64_t v) { return std::to_string(v); };
  // An unknown `kind` and input the unpacker refuses both return null, so Java cannot tell the two
  // apart.
  switch (kind) {
    case 0: {
      PackedAuthInfo o;
      if (!UnpackAuthInfo(d, n, &o)) return nullptr;
      add("appId", o.appId), add("token", o.token), add("nonce", o.nonce);
      add("timestamp", o.timestamp);
      break;
    }
    case 1: {
      PackedRoomConfigInfo o;
      if (!UnpackRoomConfigInfo(d, n, &o)) return nullptr;
      add("pushLiveUrl", o.pushLiveUrl), add("roomTemplate", num(o.roomTemplate));
      add("usedLive", num(o.usedLive)), add("isBroadcaster", num(o.isBroadcaster));
      break;
    }
    case 2: {
      PackedRoomMediaOptions o;
      if (!UnpackRoomMediaOptions(d, n, &o)) return nullptr;
      // The six flags are joined with no separator, so 1, 0, 0, 0, 1, 0 gives "100010"; this reads
      // back unambiguously only while each flag prints as a single character.
      add("flags", num(o.reservedFlag1) + num(o.reservedFlag2) + num(o.reservedFlag3) +
                       num(o.reservedFlag4) + num(o.publishEncodedVideo) +
                       num(o.enableCustomAudioCapture));
      break;
    }
    case 3: {
      PackedVideoEncoderConfiguration o;
      if (!UnpackVideoEncoderConfiguration(d, n, &o)) return nullptr;
      for (int32_t v : {o.sourceType, o.captureResolutionLevel, o.resolutionLevel,
                        o.orientationMode, o.frameRate, o.maxFrameRate, o.maxBitrate,
                        o.minBitrate, static_cast<int32_t>(o.multiStream), o.codecType}) {
        // Space-separated with a trailing space and no keys; `multiStream` is cast so it fits the
        // int32_t list.
        t += num(v) + " ";
      }
      break;
    }
    case 4: {
      PackedVideoCaptureConfig o;
      if (!UnpackVideoCaptureConfig(d, n, &o)) return nullptr;
      t = num(o.resolutionLevel) + " " + num(o.frameRate) + " " + num(o.bitrate) + " " +
          num(o.reserved);
      break;
    }
    case 5: {
      PackedVideoSubscriptionOptions o;
      if (!UnpackVideoSubscriptionOptions(d, n, &o)) return nullptr;
      t = num(o.sourceType) + " " + num(o.maxWidth) + " " + num(o.maxHeight) + " " +
          num(o.maxBitrate);
      break;
    }
    case 6: {
      PackedStreamEncoderParam o;
      if (!UnpackStreamEncoderParam(d, n, &o)) return nullptr;
      // The numbers are appended raw after the URL pair and seiText goes through `add`, so the
      // text reads like "pushLiveUrl=u 48000 64000 ... ,seiText=s".
      add("pushLiveUrl", o.pushLiveUrl);
      for (int32_t v : {o.audioSampleRate, o.audioBitrate, o.audioChannels, o.videoBitrate,
                        o.videoWidth, o.videoHeight, o.videoFrame, o.videoGop}) {
        t += " " + num(v);
      }
      add("seiText", o.seiText);
      break;
    }
    case 7: {
      PackedStreamMixingConfig o;
      if (!UnpackStreamMixingConfig(d, n, &o)) return nullptr;
      add("backgroundColor", num(o.backgroundColor)), add("backgroundImg", o.backgroundImg);
      add("layoutCount", num(o.layouts.size()));
      for (const PackedMixStreamLayout& l : o.layouts) {
        t += ";" + l.userId;
        // Brace initialisation rejects a narrowing conversion at compile time, so every listed
        // field has a type that fits int64_t; each layout adds ";userId", ten numbers and its
        // background image.
        for (int64_t v : {int64_t{l.locationX}, int64_t{l.locationY}, int64_t{l.width},
                          int64_t{l.height}, int64_t{l.layer}, int64_t{l.audioMix},
                          int64_t{l.videoMix}, int64_t{l.backgroundColor},
                          int64_t{l.sourceType}, int64_t{l.renderMode}}) {
          t += " " + num(v);
        }
        t += " " + l.backgroundImg;
      }
      break;
    }
    default:
      return nullptr;
  }
  return vrtc::NativeToJavaString(env, t).Release();
}
