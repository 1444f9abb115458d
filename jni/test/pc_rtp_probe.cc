// Natives of PcProbe for the RTP, data-channel-init and observer edge cases:
// conversions run both ways on values Java built, the native form of what
// Java gave is described as text, and native events the connection cannot
// raise on its own (a receiver's first packet, a track announced with no
// streams, a stream removed that was never announced) are raised here.
#include <jni.h>
#include <signal.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_parameters.h"
#include "api/rtp_receiver_proxy.h"
#include "jni/java_types.h"
#include "jni/pc/data_channel.h"
#include "jni/pc/peer_connection_observer.h"
#include "jni/pc/rtp_objects.h"
#include "pc/audio_track.h"
#include "pc/media_stream.h"
#include "pc/rtp_receiver.h"
#include "rtc_base/ref_counted_object.h"

namespace {

std::string OptionalText(const absl::optional<int32_t>& value) {
  return value ? std::to_string(*value) : "none";
}

std::string OptionalText(const absl::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : "none";
}

// The record the parameter tests start from: every field the Java classes
// carry set, one encoding with the largest SSRC, one codec with parameters
// and one with neither clock rate nor channel count.
vrtc::RtpParameters ProbeParameters() {
  vrtc::RtpParameters parameters;
  parameters.transaction_id = "transaction-7";
  parameters.rtcp.cname = "probe-cname";
  parameters.rtcp.reduced_size = true;
  parameters.header_extensions.emplace_back("urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1,
                                            /*encrypt=*/true);
  vrtc::RtpEncodingParameters encoding;
  encoding.rid = "r0";
  encoding.active = false;
  encoding.ssrc = 4294967295u;
  encoding.max_bitrate_bps = 64000;
  encoding.min_bitrate_bps = 6000;
  encoding.max_framerate = 50;
  encoding.num_temporal_layers = 2;
  encoding.scale_resolution_down_by = 1.5;
  parameters.encodings.push_back(encoding);
  vrtc::RtpCodecParameters opus;
  opus.payload_type = 111;
  opus.name = "opus";
  opus.kind = rtcmedia::MEDIA_TYPE_AUDIO;
  opus.clock_rate = 48000;
  opus.num_channels = 2;
  opus.parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
  parameters.codecs.push_back(opus);
  vrtc::RtpCodecParameters bare;
  bare.payload_type = 96;
  bare.name = "VP8";
  bare.kind = rtcmedia::MEDIA_TYPE_VIDEO;
  parameters.codecs.push_back(bare);
  return parameters;
}

}  // namespace

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_pctest_PcProbe_probeParameters(JNIEnv* env, jclass) {
  return vrtc::jni::NativeToJavaRtpParameters(env, ProbeParameters()).Release();
}

// Java to native and back, as a sender's set and get do.
extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_pctest_PcProbe_roundTripParameters(
    JNIEnv* env, jclass, jobject j_parameters) {
  const vrtc::RtpParameters native =
      vrtc::jni::JavaToNativeRtpParameters(env, vrtc::JavaParamRef<jobject>(env, j_parameters));
  return vrtc::jni::NativeToJavaRtpParameters(env, native).Release();
}

// Each encoding's native RID and SSRC, as "rid=<text> ssrc=<value or none>".
extern "C" JNIEXPORT jobjectArray JNICALL
Java_com_norvane_vexo_pctest_PcProbe_nativeEncodingForms(JNIEnv* env, jclass,
                                                         jobject j_parameters) {
  const vrtc::RtpParameters native =
      vrtc::jni::JavaToNativeRtpParameters(env, vrtc::JavaParamRef<jobject>(env, j_parameters));
  std::vector<std::string> forms;
  for (const vrtc::RtpEncodingParameters& encoding : native.encodings) {
    forms.push_back("rid=" + encoding.rid + " ssrc=" + OptionalText(encoding.ssrc));
  }
  return vrtc::NativeToJavaStringArray(env, forms).Release();
}

// The native form of a Java DataChannel.Init; an absent limit prints "none".
extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_pctest_PcProbe_nativeDataChannelInit(
    JNIEnv* env, jclass, jobject j_init) {
  const vrtc::DataChannelInit init =
      vrtc::jni::JavaToNativeDataChannelInit(env, vrtc::JavaParamRef<jobject>(env, j_init));
  const std::string text = "ordered=" + std::to_string(init.ordered) +
                           " maxRetransmitTime=" + OptionalText(init.maxRetransmitTime) +
                           " maxRetransmits=" + OptionalText(init.maxRetransmits) +
                           " protocol=" + init.protocol +
                           " negotiated=" + std::to_string(init.negotiated) +
                           " id=" + std::to_string(init.id);
  return vrtc::NativeToJavaString(env, text).Release();
}

// Tells the receiver behind a connection's receiver proxy that its first
// packet came, from a native thread of its own (attached by the observer).
// The receiver's SSRC is its own, so the report is for it.
extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_pctest_PcProbe_firstPacketFromNativeThread(JNIEnv*, jclass,
                                                                 jlong native_receiver) {
  auto* proxy =
      static_cast<vrtc::RtpReceiverProxyWithInternal<vrtc::RtpReceiverInternal>*>(
          reinterpret_cast<vrtc::RtpReceiverInterface*>(static_cast<intptr_t>(native_receiver)));
  vrtc::RtpReceiverInternal* receiver = proxy->wrapped_object();
  std::thread packet_thread(
      [receiver] { receiver->OnFirstPacketForSsrc(nullptr, receiver->GetSsrc()); });
  packet_thread.join();
}

// An audio track with no source, handed to Java with its reference.
extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_pctest_PcProbe_audioTrackWithoutSource(JNIEnv*, jclass) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(
      vrtc::AudioTrack::Create("sourceless", nullptr).release()));
}

// The connection's transceivers through onTrack; then onAddTrack of the
// first one's receiver with no streams (an empty Java array), and with a
// stream already announced through onAddStream (its Java object again); then
// the observer ends, disposing of transceivers before receivers.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_pctest_PcProbe_addTrackScenario(
    JNIEnv* env, jclass, jobject j_observer, jlong native_pc) {
  auto observer = std::make_unique<vrtc::jni::PeerConnectionObserverJni>(
      env, vrtc::JavaParamRef<jobject>(env, j_observer));
  auto* pc = reinterpret_cast<vrtc::PeerConnectionInterface*>(static_cast<intptr_t>(native_pc));
  const auto transceivers = pc->GetTransceivers();
  for (const auto& transceiver : transceivers) observer->OnTrack(transceiver);
  rtc::scoped_refptr<vrtc::MediaStream> stream = vrtc::MediaStream::Create("announced");
  observer->OnAddTrack(transceivers.front()->receiver(), {});
  observer->OnAddStream(stream);
  observer->OnAddTrack(transceivers.front()->receiver(), {stream});
  observer.reset();
}

// Removes a stream the observer never announced: the process ends.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_pctest_PcProbe_removeUnknownStream(
    JNIEnv* env, jclass, jobject j_observer) {
  vrtc::jni::PeerConnectionObserverJni observer(env, vrtc::JavaParamRef<jobject>(env, j_observer));
  observer.OnRemoveStream(vrtc::MediaStream::Create("never-announced"));
}

// The process's SIGPIPE handler right now, as an address.
extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_pctest_PcProbe_sigpipeHandler(JNIEnv*,
                                                                                      jclass) {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return -1;
  return static_cast<jlong>(reinterpret_cast<intptr_t>(current.sa_handler));
}
