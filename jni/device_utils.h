// Device facts from the Java utility class com/norvane/vexo/util/DeviceUtils
// and the values the device information derives from them.
//
//   std::string model = vexo::android::CallDeviceUtilsGetDeviceMode();
//   std::string ability = vexo::android::GetCpuAbility();   // e.g. "8.000000"
//
// Every caller may run on any thread: it attaches the thread when needed.
#ifndef JNI_DEVICE_UTILS_H_
#define JNI_DEVICE_UTILS_H_

#include <string>

namespace vexo {
namespace android {

// One static DeviceUtils method each, "()Ljava/lang/String;", as UTF-8.
std::string CallDeviceUtilsGetDeviceMode();
std::string CallDeviceUtilsGetDeviceType();
std::string CallDeviceUtilsGetOsType();
std::string CallDeviceUtilsGetSdkType();
std::string CallDeviceUtilsGetOsVersion();
// The id set with SetUniqueDeviceId when there is one, without calling Java.
std::string CallDeviceUtilsGetUniqueDeviceId();
std::string GetDeviceCpuCoreCount();
std::string GetDeviceCpuMaxFreq();
std::string GetDeviceCpuName();
std::string GetDeviceSdkVersion();
std::string GetDeviceTotalMemory();

// Set once by the engine's context before any reader runs.
void SetUniqueDeviceId(const std::string& id);

// Resident memory of the process in MiB; "0" when /proc/self/statm is
// unreadable.
std::string GetProcessMemoryMB();
// "%f" of core count × maximum frequency, each taken as 1 when not above 0.
std::string GetCpuAbility();
// "%.2f" of the total memory / 1024.
std::string GetMemoryCapacity();
// The CPU name with every ',' written '_'.
std::string GetCpuBrandString();
std::string GetCpuModelInfo();
// Always "".
std::string GetNetType();
// The application's data directory (PathUtils.getDataDirectory).
std::string GetAppDataDirectory();

namespace internal {
// The arithmetic behind the derived values, on given texts and page counts.
std::string CpuAbilityFromTexts(const std::string& max_freq, const std::string& core_count);
std::string MemoryCapacityFromText(const std::string& total_memory);
std::string CpuBrandFromName(std::string name);
// "0" unless `statm` holds two numbers and `page_size` is above 0.
std::string ProcessMemoryMBFromStatm(const std::string& statm, long page_size);
}  // namespace internal

}  // namespace android
}  // namespace vexo

namespace vrtc {
namespace jni {
// PathUtils.getDataDirectory() as UTF-8, on the calling thread.
std::string GetDataDirectory();
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_DEVICE_UTILS_H_
