/*
 * Shared OpenSL ES helpers for the player and recorder: names for result codes in logs, a 16-bit
 * PCM format built from a rate and channel count, and creation of a thread-safe, realized engine
 * object that the caller owns and must Destroy.
 */
#include "modules/audio_device/android/opensles_common.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

const char* GetSLErrorString(size_t code) {
  // The index is the result code itself, so the entries must follow the numeric order of the
  // OpenSL ES codes.
  static const char* const kNames[] = {
      "SL_RESULT_SUCCESS",
      "SL_RESULT_PRECONDITIONS_VIOLATED",
      "SL_RESULT_PARAMETER_INVALID",
      "SL_RESULT_MEMORY_FAILURE",
      "SL_RESULT_RESOURCE_ERROR",
      "SL_RESULT_RESOURCE_LOST",
      "SL_RESULT_IO_ERROR",
      "SL_RESULT_BUFFER_INSUFFICIENT",
      "SL_RESULT_CONTENT_CORRUPTED",
      "SL_RESULT_CONTENT_UNSUPPORTED",
      "SL_RESULT_CONTENT_NOT_FOUND",
      "SL_RESULT_PERMISSION_DENIED",
      "SL_RESULT_FEATURE_UNSUPPORTED",
      "SL_RESULT_INTERNAL_ERROR",
      "SL_RESULT_UNKNOWN_ERROR",
      "SL_RESULT_OPERATION_ABORTED",
      "SL_RESULT_CONTROL_LOST",
  };
  // Codes past the last entry map to the unknown-error name rather than reading outside the table.
  if (code >= sizeof(kNames) / sizeof(kNames[0])) return "SL_RESULT_UNKNOWN_ERROR";
  return kNames[code];
}

SLDataFormat_PCM MakePcmFormat(size_t channels, int sample_rate, size_t bits_per_sample) {
  RTC_CHECK_EQ(bits_per_sample, 16u);
  SLDataFormat_PCM format;
  format.formatType = SL_DATAFORMAT_PCM;
  format.numChannels = static_cast<SLuint32>(channels);
  switch (sample_rate) {
    case 8000:
    case 16000:
    case 22050:
    case 32000:
    case 44100:
    case 48000:
    case 64000:
    case 88200:
    case 96000:
      // OpenSL ES takes the rate in milliHertz: 48000 becomes 48000000.
      format.samplesPerSec = static_cast<SLuint32>(sample_rate) * 1000;
      break;
    default:
      RTC_CHECK(false) << "Unsupported sample rate: " << sample_rate;
  }
  format.bitsPerSample = SL_PCMSAMPLEFORMAT_FIXED_16;
  format.containerSize = SL_PCMSAMPLEFORMAT_FIXED_16;
  format.endianness = SL_BYTEORDER_LITTLEENDIAN;
  if (channels == 1) {
    format.channelMask = SL_SPEAKER_FRONT_CENTER;
  } else if (channels == 2) {
    format.channelMask = SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT;
  } else {
    // Only mono and stereo are accepted.
    RTC_CHECK(false) << "Unsupported number of channels: " << channels;
  }
  return format;
}

SLObjectItf CreateRealizedOpenSLEngine() {
  const SLEngineOption option[] = {{SL_ENGINEOPTION_THREADSAFE, SL_BOOLEAN_TRUE}};
  SLObjectItf engine = nullptr;
  SLresult result = slCreateEngine(&engine, 1, option, 0, nullptr, nullptr);
  if (result != SL_RESULT_SUCCESS) {
    RTC_LOG(LS_ERROR) << "slCreateEngine() failed: " << GetSLErrorString(result);
    // Destroys any partly created object before returning null.
    if (engine) (*engine)->Destroy(engine);
    return nullptr;
  }
  // SL_BOOLEAN_FALSE makes Realize synchronous, so the engine is ready when it returns.
  result = (*engine)->Realize(engine, SL_BOOLEAN_FALSE);
  if (result != SL_RESULT_SUCCESS) {
    RTC_LOG(LS_ERROR) << "Realize() failed: " << GetSLErrorString(result);
    (*engine)->Destroy(engine);
    return nullptr;
  }
  return engine;
}

}  // namespace vrtc
