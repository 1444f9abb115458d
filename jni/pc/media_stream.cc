/*
 * Mirrors native media streams into Java and carries the natives behind Java's MediaStream,
 * MediaStreamTrack, AudioTrack, MediaSource and DtmfSender. JavaMediaStream creates the Java
 * stream around the native stream's address and hands Java one reference for each existing track.
 * It then relays the stream observer's add and remove signals into the same Java methods. Its
 * destructor drops the observer before calling dispose. The extern "C" functions each turn a jlong
 * address back into its native interface and forward one call, converting strings and enums for
 * Java. Java method ids are kept in static JavaMethodSlot objects shared by every call.
 */
#include "jni/pc/media_stream.h"

#include <string>
#include <utility>

#include "api/dtmf_sender_interface.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/internal/java_class.h"

namespace vrtc {
namespace jni {
namespace {

jclass MediaStreamClass(JNIEnv* env) {
  // Every MediaStream call resolves its class through this one place.
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaStream);
}

// Calls a "(J)V" method of the Java stream with a track's address.
void CallStreamTrackMethod(JNIEnv* env, jobject j_stream, const char* method,
                           JavaMethodSlot* slot, jlong track) {
  // The slot travels with the method name, so each Java method keeps its own cached id.
  CallInstanceMethod<void>(env, MediaStreamClass(env), j_stream, method, "(J)V", slot, track);
}

// There is one slot per Java method name. The add slots are shared by the constructor and the
// later added-track handlers, so a name must always go with the same slot.
JavaMethodSlot g_add_audio_track(nullptr);
JavaMethodSlot g_add_video_track(nullptr);
JavaMethodSlot g_remove_audio_track(nullptr);
JavaMethodSlot g_remove_video_track(nullptr);

}  // namespace

JavaMediaStream::JavaMediaStream(JNIEnv* env,
                                 rtc::scoped_refptr<MediaStreamInterface> media_stream) {
  // Static, so one constructor slot serves every JavaMediaStream.
  static JavaMethodSlot init(nullptr);
  ScopedJavaLocalRef<jobject> j_stream = NewJavaObject<jobject>(
      env, MediaStreamClass(env), "(J)V", &init, NativeToJavaPointer(media_stream.get()));
  // A global reference, because the signal handlers and the destructor use the Java stream long
  // after this JNI call's local references are gone.
  j_media_stream_ = ScopedJavaGlobalRef<jobject>(env, j_stream);
  observer_ = std::make_unique<MediaStreamObserver>(media_stream.get());
  // Existing tracks are sent first; ReleaseRefToJava passes Java a reference per track, so each
  // Java track holds its native track alive.
  for (const rtc::scoped_refptr<AudioTrackInterface>& track : media_stream->GetAudioTracks()) {
    CallStreamTrackMethod(env, j_stream.obj(), "addNativeAudioTrack", &g_add_audio_track,
                          ReleaseRefToJava(track));
  }
  for (const rtc::scoped_refptr<VideoTrackInterface>& track : media_stream->GetVideoTracks()) {
    CallStreamTrackMethod(env, j_stream.obj(), "addNativeVideoTrack", &g_add_video_track,
                          ReleaseRefToJava(track));
  }
  // From here on the observer's signals feed the same Java methods, so later track changes reach
  // the Java stream.
  observer_->SignalAudioTrackRemoved.connect(this,
                                             &JavaMediaStream::OnAudioTrackRemovedFromStream);
  observer_->SignalVideoTrackRemoved.connect(this,
                                             &JavaMediaStream::OnVideoTrackRemovedFromStream);
  observer_->SignalAudioTrackAdded.connect(this, &JavaMediaStream::OnAudioTrackAddedToStream);
  observer_->SignalVideoTrackAdded.connect(this, &JavaMediaStream::OnVideoTrackAddedToStream);
  // The Java stream owns this reference from here on.
  media_stream.release();
}

JavaMediaStream::~JavaMediaStream() {
  // No track signal may reach a disposed Java stream.
  observer_.reset();
  // The destructor may run on a thread with no JNIEnv, so it attaches if needed.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot dispose(nullptr);
  CallInstanceMethod<void>(env, MediaStreamClass(env), j_media_stream_.obj(), "dispose", "()V",
                           &dispose);
}

void JavaMediaStream::OnAudioTrackAddedToStream(AudioTrackInterface* track,
                                                MediaStreamInterface* /*stream*/) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The handler has no returning Java frame to free local references, so this frame frees any the
  // call creates.
  ScopedLocalRefFrame frame(env);
  // Gives Java its own reference, matching what ReleaseRefToJava gives for the tracks present at
  // construction.
  track->AddRef();
  CallStreamTrackMethod(env, j_media_stream_.obj(), "addNativeAudioTrack", &g_add_audio_track,
                        NativeToJavaPointer(track));
}

void JavaMediaStream::OnVideoTrackAddedToStream(VideoTrackInterface* track,
                                                MediaStreamInterface* /*stream*/) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame frame(env);
  track->AddRef();
  CallStreamTrackMethod(env, j_media_stream_.obj(), "addNativeVideoTrack", &g_add_video_track,
                        NativeToJavaPointer(track));
}

void JavaMediaStream::OnAudioTrackRemovedFromStream(AudioTrackInterface* track,
                                                    MediaStreamInterface* /*stream*/) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame frame(env);
  // Java finds the track by the same address it was given when the track was added.
  CallStreamTrackMethod(env, j_media_stream_.obj(), "removeAudioTrack", &g_remove_audio_track,
                        NativeToJavaPointer(track));
}

void JavaMediaStream::OnVideoTrackRemovedFromStream(VideoTrackInterface* track,
                                                    MediaStreamInterface* /*stream*/) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame frame(env);
  CallStreamTrackMethod(env, j_media_stream_.obj(), "removeVideoTrack", &g_remove_video_track,
                        NativeToJavaPointer(track));
}

// The Java enum is picked by the native value's integer. JavaToNativeMediaType below reverses this
// through getNative, so both sides must number the values alike.
ScopedJavaLocalRef<jobject> NativeToJavaMediaType(JNIEnv* env, rtcmedia::MediaType media_type) {
  static JavaMethodSlot id(nullptr);
  return CallStaticMethod<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaStreamTrack_00024MediaType),
      "fromNativeIndex", "(I)Lcom/norvane/vexo/core/MediaStreamTrack$MediaType;", &id,
      static_cast<jint>(media_type));
}

rtcmedia::MediaType JavaToNativeMediaType(JNIEnv* env, const JavaRef<jobject>& j_media_type) {
  static JavaMethodSlot id(nullptr);
  return static_cast<rtcmedia::MediaType>(CallInstanceMethod<jint>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaStreamTrack_00024MediaType),
      j_media_type.obj(), "getNative", "()I", &id));
}

}  // namespace jni
}  // namespace vrtc

namespace {

using vrtc::jni::JavaToNativePointer;

vrtc::MediaStreamInterface* Stream(jlong address) {
  // The address must be that of a live object of this type; these helpers only convert it back.
  return JavaToNativePointer<vrtc::MediaStreamInterface>(address);
}
vrtc::MediaStreamTrackInterface* Track(jlong address) {
  return JavaToNativePointer<vrtc::MediaStreamTrackInterface>(address);
}
vrtc::DtmfSenderInterface* Dtmf(jlong address) {
  return JavaToNativePointer<vrtc::DtmfSenderInterface>(address);
}

}  // namespace

// ---- MediaStream -----------------------------------------------------------

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_MediaStream_nativeAddAudioTrackToNativeStream(JNIEnv*, jclass,
                                                                          jlong stream, jlong track) {
  // The cast picks the audio overload of AddTrack; its bool goes back to Java unchanged.
  return Stream(stream)->AddTrack(JavaToNativePointer<vrtc::AudioTrackInterface>(track));
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_MediaStream_nativeAddVideoTrackToNativeStream(JNIEnv*, jclass,
                                                                          jlong stream, jlong track) {
  return Stream(stream)->AddTrack(JavaToNativePointer<vrtc::VideoTrackInterface>(track));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_MediaStream_nativeRemoveAudioTrack(
    JNIEnv*, jclass, jlong stream, jlong track) {
  return Stream(stream)->RemoveTrack(JavaToNativePointer<vrtc::AudioTrackInterface>(track));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_MediaStream_nativeRemoveVideoTrack(
    JNIEnv*, jclass, jlong stream, jlong track) {
  return Stream(stream)->RemoveTrack(JavaToNativePointer<vrtc::VideoTrackInterface>(track));
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_MediaStream_nativeGetId(
    JNIEnv* env, jclass, jlong stream) {
  // Release hands the local reference to Java as the return value.
  return vrtc::NativeToJavaString(env, Stream(stream)->id()).Release();
}

// ---- MediaStreamTrack, AudioTrack, MediaSource -----------------------------

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_MediaStreamTrack_nativeGetId(
    JNIEnv* env, jclass, jlong track) {
  return vrtc::NativeToJavaString(env, Track(track)->id()).Release();
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_MediaStreamTrack_nativeGetKind(
    JNIEnv* env, jclass, jlong track) {
  return vrtc::NativeToJavaString(env, Track(track)->kind()).Release();
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_MediaStreamTrack_nativeGetEnabled(JNIEnv*, jclass, jlong track) {
  return Track(track)->enabled();
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_MediaStreamTrack_nativeSetEnabled(JNIEnv*, jclass, jlong track,
                                                             jboolean enabled) {
  // Returns the track's own answer to set_enabled.
  return Track(track)->set_enabled(enabled);
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_MediaStreamTrack_nativeGetState(
    JNIEnv* env, jclass, jlong track) {
  static vrtc::JavaMethodSlot id(nullptr);
  // The native state's integer selects the Java MediaStreamTrack$State value.
  return vrtc::CallStaticMethod<jobject>(
             env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaStreamTrack_00024State),
             "fromNativeIndex", "(I)Lcom/norvane/vexo/core/MediaStreamTrack$State;", &id,
             static_cast<jint>(Track(track)->state()))
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_MediaSource_nativeGetState(
    JNIEnv* env, jclass, jlong source) {
  static vrtc::JavaMethodSlot id(nullptr);
  // Same mapping for a source's state, into MediaSource$State.
  return vrtc::CallStaticMethod<jobject>(
             env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaSource_00024State),
             "fromNativeIndex", "(I)Lcom/norvane/vexo/core/MediaSource$State;", &id,
             static_cast<jint>(JavaToNativePointer<vrtc::MediaSourceInterface>(source)->state()))
      .Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_AudioTrack_nativeSetVolume(
    JNIEnv*, jclass, jlong track, jdouble volume) {
  // The scoped_refptr holds the source for the length of the call.
  rtc::scoped_refptr<vrtc::AudioSourceInterface> source(
      JavaToNativePointer<vrtc::AudioTrackInterface>(track)->GetSource());
  // A track with no source ignores the volume.
  if (source) source->ApplyVolume(volume);
}

// ---- DtmfSender --------------------------------------------------------------

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_DtmfSender_nativeCanInsertDtmf(
    JNIEnv*, jclass, jlong dtmf) {
  return Dtmf(dtmf)->CanInsertDtmf();
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_DtmfSender_nativeInsertDtmf(
    JNIEnv* env, jclass, jlong dtmf, jstring j_tones, jint duration, jint inter_tone_gap) {
  // The Java tones are copied into a std::string; duration and inter-tone gap are passed as given.
  return Dtmf(dtmf)->InsertDtmf(vrtc::JavaToStdString(env, j_tones), duration, inter_tone_gap);
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_DtmfSender_nativeTones(
    JNIEnv* env, jclass, jlong dtmf) {
  // The tones string is converted to a new Java string.
  return vrtc::NativeToJavaString(env, Dtmf(dtmf)->tones()).Release();
}

extern "C" JNIEXPORT jint JNICALL Java_com_norvane_vexo_core_DtmfSender_nativeDuration(JNIEnv*,
                                                                                       jclass,
                                                                                       jlong dtmf) {
  return Dtmf(dtmf)->duration();
}

extern "C" JNIEXPORT jint JNICALL
Java_com_norvane_vexo_core_DtmfSender_nativeInterToneGap(JNIEnv*, jclass, jlong dtmf) {
  return Dtmf(dtmf)->inter_tone_gap();
}
