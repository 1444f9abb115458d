package com.norvane.vexo;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The application's event handler. This test form records every callback as
 * one line: the method, its arguments and the name of the calling thread.
 */
public class IRtcEngineEventHandler {
  private final List<String> calls = new ArrayList<>();

  /** The recorded lines, oldest first; the record is emptied. */
  public synchronized List<String> take() {
    List<String> copy = new ArrayList<>(calls);
    calls.clear();
    return copy;
  }

  protected synchronized void record(String method, Object... args) {
    String text = method + Arrays.deepToString(args) + " @" + Thread.currentThread().getName();
    calls.add(text);
  }

  public void onJoinRoomSuccess(RtcConnection conn, int elapsed) {
    record("onJoinRoomSuccess", conn, elapsed);
  }

  public void onLeaveRoom(RtcConnection conn) {
    record("onLeaveRoom", conn);
  }

  public void onUserJoined(RtcConnection conn, String uid, String nick, int elapsed) {
    record("onUserJoined", conn, uid, nick, elapsed);
  }

  public void onUserOffline(RtcConnection conn, String uid) {
    record("onUserOffline", conn, uid);
  }

  public void onAudioStreamPublishStateChanged(RtcConnection conn, int a, int b, int c) {
    record("onAudioStreamPublishStateChanged", conn, a, b, c);
  }

  public void onVideoStreamPublishStateChanged(RtcConnection conn, int a, int b, int c, int d) {
    record("onVideoStreamPublishStateChanged", conn, a, b, c, d);
  }

  public void onUserMuteAudio(RtcConnection conn, String uid, boolean muted) {
    record("onUserMuteAudio", conn, uid, muted);
  }

  public void onUserMuteVideo(RtcConnection conn, String uid, int type, boolean muted) {
    record("onUserMuteVideo", conn, uid, type, muted);
  }

  public void onAudioSubscribeStateChanged(RtcConnection conn, String uid, int a, int b, int c) {
    record("onAudioSubscribeStateChanged", conn, uid, a, b, c);
  }

  public void onVideoSubscribeStateChanged(RtcConnection conn, String uid, int a, int b, int c, int d) {
    record("onVideoSubscribeStateChanged", conn, uid, a, b, c, d);
  }

  public void onAudioVolumeIndication(RtcConnection conn, AudioVolumeInfo[] speakers, int count, int total) {
    record("onAudioVolumeIndication", conn, speakers, count, total);
  }

  public void onVideoSizeChanged(RtcConnection conn, int type, String uid, int w, int h, int r) {
    record("onVideoSizeChanged", conn, type, uid, w, h, r);
  }

  public void onConnectOtherRoom(RtcConnection conn, String uid, int code, String msg) {
    record("onConnectOtherRoom", conn, uid, code, msg);
  }

  public void onDisconnectOtherRoom(RtcConnection conn, String uid, int code, String msg) {
    record("onDisconnectOtherRoom", conn, uid, code, msg);
  }

  public void onEventReportCallback(String info) {
    record("onEventReportCallback", info);
  }

  public void onLogMessage(String message, int severity, String tag) {
    record("onLogMessage", message, severity, tag);
  }

  public void onSEIMessageReceived(RtcConnection conn, String uid, String sei) {
    record("onSEIMessageReceived", conn, uid, sei);
  }

  public void onCustomRoomMessage(RtcConnection conn, String uid, String nick, String event, String data) {
    record("onCustomRoomMessage", conn, uid, nick, event, data);
  }

  public void onCustomMessage(RtcConnection conn, String uid, String nick, String event, String data) {
    record("onCustomMessage", conn, uid, nick, event, data);
  }

  public void onFirstRemoteVideoFrameReceived(RtcConnection conn, String uid, int a, int b, int c, int d) {
    record("onFirstRemoteVideoFrameReceived", conn, uid, a, b, c, d);
  }

  public void onError(RtcConnection conn, int code, String msg) {
    record("onError", conn, code, msg);
  }

  public void onWarning(RtcConnection conn, int code, String msg) {
    record("onWarning", conn, code, msg);
  }

  public void onNetworkTypeChanged(RtcConnection conn, int type) {
    record("onNetworkTypeChanged", conn, type);
  }

  public void onConnectionLost(RtcConnection conn) {
    record("onConnectionLost", conn);
  }

  public void onConnectionStateChanged(RtcConnection conn, int state, int reason) {
    record("onConnectionStateChanged", conn, state, reason);
  }

  public void onRtcStats(RtcConnection conn, RtcStats stats) {
    record("onRtcStats", conn, stats);
  }
}
