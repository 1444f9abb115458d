// OpenSL ES stand-in: the subset of the OpenSL ES 1.0.1 C interface (with the
// Android simple buffer queue and configuration extensions) that the audio
// device back ends call.
//
// This Linux build has no libOpenSLES. The declarations below follow the
// standard's calling shape (an interface is a pointer to a pointer to a table
// of functions, each taking the interface as its first argument) so the back
// ends read as they would on a device:
//
//   SLObjectItf engine;
//   slCreateEngine(&engine, 1, &option, 0, nullptr, nullptr);
//   (*engine)->Realize(engine, SL_BOOLEAN_FALSE);
//
// Only the test-only fake in platform/opensles/fake_opensles.* implements it.
#ifndef PLATFORM_OPENSLES_OPENSLES_H_
#define PLATFORM_OPENSLES_OPENSLES_H_

#include <stdint.h>

extern "C" {

// Fixed-width aliases, so every field in the structs below has the same size whatever the host's
// int and short widths are.
typedef uint8_t SLuint8;
typedef int16_t SLint16;
typedef uint16_t SLuint16;
typedef int32_t SLint32;
typedef uint32_t SLuint32;
// SLboolean and SLresult are 32-bit unsigned rather than C++ bool or an enum, so a
// pInterfaceRequired array has 4-byte elements and results compare against the SL_RESULT_ values
// below.
typedef SLuint32 SLboolean;
typedef SLuint32 SLresult;
typedef char SLchar;
// Signed 16-bit level in millibels (hundredths of a decibel), so the range is -32768 to 32767 mB,
// about -327.68 dB to +327.67 dB.
typedef SLint16 SLmillibel;

#define SL_BOOLEAN_FALSE ((SLboolean)0x00000000)
#define SL_BOOLEAN_TRUE ((SLboolean)0x00000001)

// Result codes 0..16; anything larger is unknown to the back ends.
#define SL_RESULT_SUCCESS ((SLresult)0x00000000)
#define SL_RESULT_PRECONDITIONS_VIOLATED ((SLresult)0x00000001)
#define SL_RESULT_PARAMETER_INVALID ((SLresult)0x00000002)
#define SL_RESULT_MEMORY_FAILURE ((SLresult)0x00000003)
#define SL_RESULT_RESOURCE_ERROR ((SLresult)0x00000004)
#define SL_RESULT_RESOURCE_LOST ((SLresult)0x00000005)
#define SL_RESULT_IO_ERROR ((SLresult)0x00000006)
#define SL_RESULT_BUFFER_INSUFFICIENT ((SLresult)0x00000007)
#define SL_RESULT_CONTENT_CORRUPTED ((SLresult)0x00000008)
#define SL_RESULT_CONTENT_UNSUPPORTED ((SLresult)0x00000009)
#define SL_RESULT_CONTENT_NOT_FOUND ((SLresult)0x0000000A)
#define SL_RESULT_PERMISSION_DENIED ((SLresult)0x0000000B)
#define SL_RESULT_FEATURE_UNSUPPORTED ((SLresult)0x0000000C)
#define SL_RESULT_INTERNAL_ERROR ((SLresult)0x0000000D)
#define SL_RESULT_UNKNOWN_ERROR ((SLresult)0x0000000E)
#define SL_RESULT_OPERATION_ABORTED ((SLresult)0x0000000F)
#define SL_RESULT_CONTROL_LOST ((SLresult)0x00000010)

// Feature key for an SLEngineOption; with data SL_BOOLEAN_TRUE it asks slCreateEngine for an
// engine whose interfaces may be called from several threads.
#define SL_ENGINEOPTION_THREADSAFE ((SLuint32)0x00000001)

// Play and record states start at 1, so a zero-initialised state variable matches none of them.
#define SL_PLAYSTATE_STOPPED ((SLuint32)0x00000001)
#define SL_PLAYSTATE_PAUSED ((SLuint32)0x00000002)
#define SL_PLAYSTATE_PLAYING ((SLuint32)0x00000003)

#define SL_RECORDSTATE_STOPPED ((SLuint32)0x00000001)
#define SL_RECORDSTATE_PAUSED ((SLuint32)0x00000002)
#define SL_RECORDSTATE_RECORDING ((SLuint32)0x00000003)

// Goes in SLDataFormat_PCM::formatType, the first field a consumer reads to know that pFormat
// points at that struct.
#define SL_DATAFORMAT_PCM ((SLuint32)0x00000002)
// 16-bit samples: used for both bitsPerSample and containerSize when samples are packed with no
// padding.
#define SL_PCMSAMPLEFORMAT_FIXED_16 ((SLuint16)0x0010)
#define SL_BYTEORDER_LITTLEENDIAN ((SLuint32)0x00000002)
// Single-bit speaker positions OR-ed into channelMask; a stereo stream, for instance, uses
// SL_SPEAKER_FRONT_LEFT | SL_SPEAKER_FRONT_RIGHT, which is 0x3.
#define SL_SPEAKER_FRONT_LEFT ((SLuint32)0x00000001)
#define SL_SPEAKER_FRONT_RIGHT ((SLuint32)0x00000002)
#define SL_SPEAKER_FRONT_CENTER ((SLuint32)0x00000004)

// Locator kinds written in the locatorType first field of each locator struct below, which is how
// a consumer tells which struct a void* pLocator points to.
#define SL_DATALOCATOR_IODEVICE ((SLuint32)0x00000003)
#define SL_DATALOCATOR_OUTPUTMIX ((SLuint32)0x00000004)
#define SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE ((SLuint32)0x800007BD)
#define SL_IODEVICE_AUDIOINPUT ((SLuint32)0x00000001)
// All bits set; as deviceID of an SLDataLocator_IODevice with SL_IODEVICE_AUDIOINPUT it names the
// default audio input rather than a numbered one.
#define SL_DEFAULTDEVICEID_AUDIOINPUT ((SLuint32)0xFFFFFFFF)

// Android configuration keys and values.
#define SL_ANDROID_KEY_STREAM_TYPE ((const SLchar*)"androidPlaybackStreamType")
// Keys are passed as configKey to SetConfiguration along with a pointer to the value and its size;
// both values here are 32-bit, so valueSize is 4 (the stream type signed, the preset unsigned).
#define SL_ANDROID_KEY_RECORDING_PRESET ((const SLchar*)"androidRecordingPreset")
#define SL_ANDROID_STREAM_VOICE ((SLint32)0x00000000)
#define SL_ANDROID_RECORDING_PRESET_VOICE_COMMUNICATION ((SLuint32)0x00000004)

struct SLInterfaceID_;
// The struct is never defined here, so an SLInterfaceID can only be passed along and compared as a
// pointer, never read through.
typedef const struct SLInterfaceID_* SLInterfaceID;

// Defined outside this header; GetInterface and the create calls' pInterfaceIds name interfaces by
// these pointers.
extern const SLInterfaceID SL_IID_ENGINE;
extern const SLInterfaceID SL_IID_PLAY;
extern const SLInterfaceID SL_IID_RECORD;
extern const SLInterfaceID SL_IID_VOLUME;
extern const SLInterfaceID SL_IID_BUFFERQUEUE;
extern const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE;
extern const SLInterfaceID SL_IID_ANDROIDCONFIGURATION;

// One option: a feature key such as SL_ENGINEOPTION_THREADSAFE and its value; slCreateEngine reads
// numOptions of them from pEngineOptions.
typedef struct SLEngineOption_ {
  SLuint32 feature;
  SLuint32 data;
} SLEngineOption;

typedef struct SLDataFormat_PCM_ {
  SLuint32 formatType;
  SLuint32 numChannels;
  // Worked: 16 kHz is written as 16000000, and SLuint32 tops out near 4.29e9, so rates up to about
  // 4.29 MHz fit.
  SLuint32 samplesPerSec;  // milliHertz
  SLuint32 bitsPerSample;
  SLuint32 containerSize;
  SLuint32 channelMask;
  SLuint32 endianness;
} SLDataFormat_PCM;

// A source or sink fed through an Android buffer queue; numBuffers is how many buffers may be
// queued at once.
typedef struct SLDataLocator_AndroidSimpleBufferQueue_ {
  SLuint32 locatorType;
  SLuint32 numBuffers;
} SLDataLocator_AndroidSimpleBufferQueue;

struct SLObjectItf_;
// Const at both levels, so a holder can neither repoint the handle nor change the table of
// functions it reaches.
typedef const struct SLObjectItf_* const* SLObjectItf;

// Sink locator routing a player into an output mix object made by CreateOutputMix.
typedef struct SLDataLocator_OutputMix_ {
  SLuint32 locatorType;
  SLObjectItf outputMix;
} SLDataLocator_OutputMix;

// Source locator for a recorder: deviceType SL_IODEVICE_AUDIOINPUT with deviceID
// SL_DEFAULTDEVICEID_AUDIOINPUT picks the default audio input.
typedef struct SLDataLocator_IODevice_ {
  SLuint32 locatorType;
  SLuint32 deviceType;
  SLuint32 deviceID;
  SLObjectItf device;
} SLDataLocator_IODevice;

// Source and sink hold untyped pointers; each locator struct here begins with locatorType and the
// PCM format with formatType, so the first SLuint32 behind each pointer says how to read the rest.
typedef struct SLDataSource_ {
  void* pLocator;
  void* pFormat;
} SLDataSource;

typedef struct SLDataSink_ {
  void* pLocator;
  void* pFormat;
} SLDataSink;

// Under the standard an object must be realized before GetInterface succeeds; async
// SL_BOOLEAN_FALSE makes Realize return only once it is done, and interfaces got from an object
// are invalid after its Destroy.
struct SLObjectItf_ {
  SLresult (*Realize)(SLObjectItf self, SLboolean async);
  SLresult (*GetInterface)(SLObjectItf self, const SLInterfaceID iid, void* pInterface);
  void (*Destroy)(SLObjectItf self);
};

struct SLEngineItf_;
typedef const struct SLEngineItf_* const* SLEngineItf;
// Got from a realized engine object with GetInterface(SL_IID_ENGINE). In each create call
// pInterfaceIds and pInterfaceRequired are parallel arrays of numInterfaces entries, and creation
// fails when a required interface cannot be given.
struct SLEngineItf_ {
  SLresult (*CreateAudioPlayer)(SLEngineItf self, SLObjectItf* pPlayer, SLDataSource* pAudioSrc,
                                SLDataSink* pAudioSnk, SLuint32 numInterfaces,
                                const SLInterfaceID* pInterfaceIds,
                                const SLboolean* pInterfaceRequired);
  SLresult (*CreateAudioRecorder)(SLEngineItf self, SLObjectItf* pRecorder,
                                  SLDataSource* pAudioSrc, SLDataSink* pAudioSnk,
                                  SLuint32 numInterfaces, const SLInterfaceID* pInterfaceIds,
                                  const SLboolean* pInterfaceRequired);
  SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* pMix, SLuint32 numInterfaces,
                              const SLInterfaceID* pInterfaceIds,
                              const SLboolean* pInterfaceRequired);
};

struct SLPlayItf_;
typedef const struct SLPlayItf_* const* SLPlayItf;
struct SLPlayItf_ {
  SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
  SLresult (*GetPlayState)(SLPlayItf self, SLuint32* pState);
};

struct SLRecordItf_;
typedef const struct SLRecordItf_* const* SLRecordItf;
struct SLRecordItf_ {
  SLresult (*SetRecordState)(SLRecordItf self, SLuint32 state);
  SLresult (*GetRecordState)(SLRecordItf self, SLuint32* pState);
};

struct SLVolumeItf_;
typedef const struct SLVolumeItf_* const* SLVolumeItf;
// Levels are millibels: 0 mB leaves the signal unchanged and negative levels attenuate, e.g. -600
// mB is -6 dB.
struct SLVolumeItf_ {
  SLresult (*SetVolumeLevel)(SLVolumeItf self, SLmillibel level);
  SLresult (*GetVolumeLevel)(SLVolumeItf self, SLmillibel* pLevel);
};

typedef struct SLAndroidSimpleBufferQueueState_ {
  // count is how many buffers are queued at the moment GetState is called.
  SLuint32 count;
  SLuint32 index;
} SLAndroidSimpleBufferQueueState;

struct SLAndroidSimpleBufferQueueItf_;
typedef const struct SLAndroidSimpleBufferQueueItf_* const* SLAndroidSimpleBufferQueueItf;
// Called with the queue that raised it and the pContext given to RegisterCallback, passed back
// unchanged.
typedef void (*slAndroidSimpleBufferQueueCallback)(SLAndroidSimpleBufferQueueItf caller,
                                                   void* pContext);
struct SLAndroidSimpleBufferQueueItf_ {
  // size is the byte length of the buffer at pBuffer; Clear empties the queue.
  SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* pBuffer, SLuint32 size);
  SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
  SLresult (*GetState)(SLAndroidSimpleBufferQueueItf self, SLAndroidSimpleBufferQueueState* pState);
  SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self,
                               slAndroidSimpleBufferQueueCallback callback, void* pContext);
};

struct SLAndroidConfigurationItf_;
typedef const struct SLAndroidConfigurationItf_* const* SLAndroidConfigurationItf;
struct SLAndroidConfigurationItf_ {
  // valueSize is the byte size of the value at pConfigValue, which is read according to configKey.
  SLresult (*SetConfiguration)(SLAndroidConfigurationItf self, const SLchar* configKey,
                               const void* pConfigValue, SLuint32 valueSize);
};

// The only free function: every other call goes through interfaces reached from the engine object
// it returns, which must be realized before GetInterface(SL_IID_ENGINE).
SLresult slCreateEngine(SLObjectItf* pEngine, SLuint32 numOptions,
                        const SLEngineOption* pEngineOptions, SLuint32 numInterfaces,
                        const SLInterfaceID* pInterfaceIds, const SLboolean* pInterfaceRequired);

}  // extern "C"

#endif  // PLATFORM_OPENSLES_OPENSLES_H_
