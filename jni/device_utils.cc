/*
 * Reads device facts by calling static String methods of the Java DeviceUtils class from any
 * thread, attaching it when needed. Each generated caller keeps its own method-id slot, while the
 * class is cached in a shared class slot. A unique device id set from native code is answered
 * without calling Java. The arithmetic for the derived values lives in internal functions that
 * take plain texts, and process memory comes from /proc/self/statm.
 */
#include "jni/device_utils.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "jni/generated/class_slots.h"
#include "jni/generated/jni_helper_jni.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"

namespace vexo {
namespace android {
namespace {

// Plain string without a lock: written once before the readers start.
std::string& CachedDeviceId() {
  // The string is allocated and never deleted, so no static destructor runs on it at exit.
  static std::string* id = new std::string();
  return *id;
}

// Finds DeviceUtils through its lazily filled class slot, then calls the named method through the
// caller's own `slot`.
std::string CallStaticStringMethod(const char* method_name, vrtc::JavaMethodSlot* slot) {
  JNIEnv* env = vrtc::AttachCurrentThreadIfNeeded();
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_util_DeviceUtils,
                                    &g_com_norvane_vexo_util_DeviceUtils_clazz);
  vrtc::ScopedJavaLocalRef<jstring> result = vrtc::CallStaticMethod<jstring>(
      env, clazz, method_name, "()Ljava/lang/String;", slot);
  return vrtc::JavaToStdString(env, result);
}

}  // namespace

// Each expansion defines one caller with its own function-local slot, so each method is looked up
// apart from the others.
#define NORVANE_DEVICE_UTILS_CALLER(Function, method)  \
  std::string Function() {                             \
    static vrtc::JavaMethodSlot id(nullptr);           \
    return CallStaticStringMethod(method, &id);        \
  }

NORVANE_DEVICE_UTILS_CALLER(CallDeviceUtilsGetDeviceMode, "getDeviceMode")
NORVANE_DEVICE_UTILS_CALLER(CallDeviceUtilsGetDeviceType, "getDeviceType")
NORVANE_DEVICE_UTILS_CALLER(CallDeviceUtilsGetOsType, "getOsType")
NORVANE_DEVICE_UTILS_CALLER(CallDeviceUtilsGetSdkType, "getSdkType")
NORVANE_DEVICE_UTILS_CALLER(CallDeviceUtilsGetOsVersion, "getOsVersion")
NORVANE_DEVICE_UTILS_CALLER(GetDeviceCpuCoreCount, "getCpuCoreCount")
NORVANE_DEVICE_UTILS_CALLER(GetDeviceCpuMaxFreq, "getCpuMaxFreq")
NORVANE_DEVICE_UTILS_CALLER(GetDeviceCpuName, "getCpuName")
NORVANE_DEVICE_UTILS_CALLER(GetDeviceSdkVersion, "getSdkVersion")
NORVANE_DEVICE_UTILS_CALLER(GetDeviceTotalMemory, "getTotalMemory")

#undef NORVANE_DEVICE_UTILS_CALLER

std::string CallDeviceUtilsGetUniqueDeviceId() {
  // A non-empty cached id wins. While the id is empty, every call goes to Java, since the Java
  // answer is not stored.
  if (!CachedDeviceId().empty()) return CachedDeviceId();
  static vrtc::JavaMethodSlot id(nullptr);
  return CallStaticStringMethod("getUniqueDeviceId", &id);
}

void SetUniqueDeviceId(const std::string& id) { CachedDeviceId() = id; }

namespace internal {

std::string CpuAbilityFromTexts(const std::string& max_freq, const std::string& core_count) {
  // Text that does not start with a number parses as 0 and, like a negative or NaN value, is taken
  // as 1. For example, cores "8" and frequency "" give "8.000000".
  double freq = strtod(max_freq.c_str(), nullptr);
  double cores = strtod(core_count.c_str(), nullptr);
  if (!(freq > 0)) freq = 1.0;
  if (!(cores > 0)) cores = 1.0;
  char buf[64];
  snprintf(buf, sizeof(buf), "%f", cores * freq);
  return buf;
}

std::string MemoryCapacityFromText(const std::string& total_memory) {
  char buf[64];
  // 0.0009765625 is 1/1024, so a total of "4194304" gives "4096.00".
  snprintf(buf, sizeof(buf), "%.2f", strtod(total_memory.c_str(), nullptr) * 0.0009765625);
  return buf;
}

std::string CpuBrandFromName(std::string name) {
  std::replace(name.begin(), name.end(), ',', '_');
  return name;
}

std::string ProcessMemoryMBFromStatm(const std::string& statm, long page_size) {
  std::istringstream in(statm);
  unsigned long long total_pages = 0;
  unsigned long long resident_pages = 0;
  // The first two statm fields are total and resident pages.
  if (!(in >> total_pages >> resident_pages) || page_size <= 0) return "0";
  // Shifting resident bytes right by 20 gives whole MiB, rounded down. For example, 25600 pages of
  // 4096 bytes make 104857600 bytes, which gives "100".
  return std::to_string((resident_pages * static_cast<unsigned long long>(page_size)) >> 20);
}

}  // namespace internal

std::string GetProcessMemoryMB() {
  std::ifstream file("/proc/self/statm");
  if (!file) return "0";
  std::string statm((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return internal::ProcessMemoryMBFromStatm(statm, sysconf(_SC_PAGESIZE));
}

std::string GetCpuAbility() {
  return internal::CpuAbilityFromTexts(GetDeviceCpuMaxFreq(), GetDeviceCpuCoreCount());
}

std::string GetMemoryCapacity() {
  return internal::MemoryCapacityFromText(GetDeviceTotalMemory());
}

std::string GetCpuBrandString() { return internal::CpuBrandFromName(GetDeviceCpuName()); }

std::string GetCpuModelInfo() { return GetDeviceCpuName(); }

std::string GetNetType() { return ""; }

std::string GetAppDataDirectory() { return vrtc::jni::GetDataDirectory(); }

}  // namespace android
}  // namespace vexo

namespace vrtc {
namespace jni {

std::string GetDataDirectory() {
  // Attaching here lets native threads that the VM does not know call this too.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jstring> path = Java_PathUtils_getDataDirectory(env);
  return JavaToStdString(env, path);
}

}  // namespace jni
}  // namespace vrtc
