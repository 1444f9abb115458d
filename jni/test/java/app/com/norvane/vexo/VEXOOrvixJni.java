package com.norvane.vexo;

import android.content.Context;
import com.norvane.vexo.core.VideoFrame;
import com.norvane.vexo.engine.VEXOVideoView;

/** The SDK class's natives, as the native library exports them. */
public class VEXOOrvixJni {
  /** A render target: source type, view and modes. */
  public static class VideoCanvas {
    private final int sourceType;
    private final VEXOVideoView view;
    private final int renderMode;
    private final int mirrorMode;

    public VideoCanvas(int sourceType, VEXOVideoView view, int renderMode, int mirrorMode) {
      this.sourceType = sourceType;
      this.view = view;
      this.renderMode = renderMode;
      this.mirrorMode = mirrorMode;
    }

    public int getSourceType() { return sourceType; }
    public VEXOVideoView getView() { return view; }
    public int getRenderMode() { return renderMode; }
    public int getMirrorMode() { return mirrorMode; }
  }

  // Engine lifecycle and configuration.
  public static native void nativeGlobalInit(Context context);
  public static native long nativeCreateEngine();
  public static native void nativeDestroyEngine(long handle);
  public static native void nativeSetEventHandler(long handle, Object handler);
  public static native int nativeSetSDKConfig(long handle, String config);
  public static native String nativeGetVersion(long handle);
  public static native String nativeGetErrorDescription(long handle, int code);
  public static native int nativeQueryDeviceScore(long handle);
  public static native void nativeSetDeviceId(long handle, String deviceId);
  public static native void nativeSetEnv(long handle, boolean isGray);
  public static native int nativeSetLogLevel(long handle, int level);
  public static native int nativeWriteLog(long handle, int level, String text);
  public static native void nativeRegisterAudioFrameObserver(long handle, Object observer);
  public static native void nativeRegisterRoomAudioFrameObserver(long handle, Object observer);
  public static native String nativeGenerateToken(
      String appId, String appKey, String roomId, String userId, String key, long timestamp);

  // Rooms and users.
  public static native int nativeJoinRoom(
      long handle, RtcConnection conn, byte[] authInfo, byte[] roomConfig, byte[] mediaOptions);
  public static native int nativeLeaveRoom(long handle, RtcConnection conn);
  public static native int nativeConnectOtherRoom(
      long handle, boolean isMutual, String remoteUserId, String remoteRoomId, RtcConnection conn);
  public static native int nativeDisconnectOtherRoom(
      long handle, String remoteUserId, String remoteRoomId, RtcConnection conn);
  public static native Object nativeGetUserInfoByUserId(long handle, String userId);
  public static native Object nativeRegisterLocalUserInfo(long handle, String text);
  public static native int nativeSubscribeMillionAudio(long handle, RtcConnection conn);
  public static native int nativeUnSubscribeMillionAudio(long handle, RtcConnection conn);
  public static native boolean nativeSendSEIMsg(long handle, String msg, RtcConnection conn);
  public static native boolean nativeSendCustomRoomMessage(
      long handle, String eventName, String data, RtcConnection conn);
  public static native boolean nativeSendCustomMessage(
      long handle, String userId, String eventName, String data, RtcConnection conn);
  public static native int nativeStartPublishMixStream(
      long handle, byte[] encoderParam, byte[] mixingConfig);
  public static native int nativeStopPublishMixStream(long handle);

  // Publishing and subscription.
  public static native int nativeMuteLocalAudioStream(long handle, boolean mute, RtcConnection conn);
  public static native int nativeMuteLocalVideoStream(
      long handle, boolean mute, int sourceType, RtcConnection conn);
  public static native int nativeMuteRemoteAudioStream(
      long handle, boolean mute, String userId, RtcConnection conn);
  public static native int nativeMuteRemoteVideoStream(
      long handle, boolean mute, String userId, int sourceType, RtcConnection conn);
  public static native int nativeMuteAllRemoteAudioStreams(long handle, boolean mute, String text);
  public static native int nativeMuteAllRemoteVideoStreams(long handle, boolean mute, String text);
  public static native int nativeSetSubscribeAudioBlocklist(
      long handle, String[] userIds, RtcConnection conn);
  public static native int nativeSetSubscribeAudioAllowlist(
      long handle, String[] userIds, RtcConnection conn);
  public static native int nativeSetSubscribeVideoBlocklist(
      long handle, String[] userIds, RtcConnection conn);
  public static native int nativeSetSubscribeVideoAllowlist(
      long handle, String[] userIds, RtcConnection conn);
  public static native int nativeSetRemoteVideoSubscriptionOptions(
      long handle, String userId, byte[] options, RtcConnection conn);
  public static native int nativeChangeSubscribeVideoStream(long handle, String userId,
      int modelType, int streamType, int sourceType, RtcConnection conn);

  // Rendering and encoding.
  public static native int nativeSetupLocalVideo(long handle, VideoCanvas canvas);
  public static native int nativeSetupRemoteVideo(
      long handle, VideoCanvas canvas, String userId, RtcConnection conn);
  public static native int nativeStartPreview(long handle, int sourceType);
  public static native int nativeStopPreview(long handle, int sourceType);
  public static native int nativeSetVideoEncoderConfiguration(long handle, byte[] config);
  public static native int nativeSetLocalRenderMode(
      long handle, int sourceType, int renderMode, int mirrorMode);
  public static native int nativeSetLocalRenderTargetFps(long handle, int sourceType, int targetFps);
  public static native int nativeSetRemoteRenderTargetFps(long handle, int sourceType, int targetFps);
  public static native int nativeSetRemoteRenderMode(long handle, String userId, int sourceType,
      int renderMode, int mirrorMode, RtcConnection conn);

  // Capture.
  public static native int nativeStartCameraCapture(long handle, byte[] config);
  public static native int nativeStopCameraCapture(long handle);
  public static native void nativeSwitchCamera(long handle);
  public static native int nativeSetCameraDeviceOrientation(long handle, int type, int orientation);
  public static native int nativeStartScreenCapture(long handle, byte[] config);
  public static native int nativeStopScreenCapture(long handle);
  public static native int nativeSetScreenCaptureOrientation(long handle, int type, int orientation);

  // Camera and beauty settings.
  public static native boolean nativeIsFrontCamera(long handle);
  public static native boolean nativeIsCameraZoomSupported(long handle);
  public static native float nativeGetCameraZoomMaxRatio(long handle);
  public static native int nativeSetCameraZoomRatio(long handle, float ratio);
  public static native boolean nativeIsCameraTorchSupported(long handle);
  public static native int nativeEnableCameraTorch(long handle, boolean enable);
  public static native boolean nativeIsAutoFocusEnabled(long handle);
  public static native int nativeEnableCameraAutoFocus(long handle, boolean enable);
  public static native int nativeSetCameraFocusPosition(long handle, float x, float y);
  public static native int nativeSetBeautyEffect(long handle, boolean enable);
  public static native int nativeSetWhitenessLevel(long handle, float level);
  public static native int nativeSetBeautyLevel(long handle, float level);
  public static native int nativeSetToneLevel(long handle, float level);

  // Audio.
  public static native int nativeEnableAudioVolumeIndication(
      long handle, int interval, int smooth, boolean reportVad);
  public static native int nativeEnableInEarMonitoring(long handle, boolean enabled);
  public static native int nativeEnableLoopbackRecording(
      long handle, boolean enabled, String deviceName);
  public static native int nativeAdjustLoopbackSignalVolume(long handle, int volume);
  public static native int nativeGetLoopbackRecordingVolume(long handle);
  public static native void nativeSetAudioCaptureVolume(long handle, int channel, int volume);

  // External media.
  public static native void nativeMixExternalAudioData(long handle, RtcConnection conn, byte[] pcm,
      int sampleRate, int channels, int ignored1, int ignored2, int type);
  public static native void nativePushExternalAudioFrame(long handle, byte[] data, int samples,
      int channels, int sampleRate, int codecType, int dataSize);
  public static native void nativePushExternalVideoFrame(long handle, int format, byte[] data,
      int dataSize, int width, int height, int p1, int p2, int p3, long timestamp, int rotation);
  public static native void nativeExternalVideoBuffer(
      long handle, int sourceType, VideoFrame frame, int b);
  public static native void nativeCleanSendBuffer(long handle, float fadeOutSeconds);
}
