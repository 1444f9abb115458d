package com.norvane.vexo.core;

import java.nio.ByteBuffer;

/** Test-only stand-in of the SDK's DataChannel with its exact natives. */
public class DataChannel {
  public static class Init {
    public boolean ordered = true;
    public int maxRetransmitTimeMs = -1;
    public int maxRetransmits = -1;
    public String protocol = "";
    public boolean negotiated;
    public int id = -1;

    boolean getOrdered() {
      return ordered;
    }

    int getMaxRetransmitTimeMs() {
      return maxRetransmitTimeMs;
    }

    int getMaxRetransmits() {
      return maxRetransmits;
    }

    String getProtocol() {
      return protocol;
    }

    boolean getNegotiated() {
      return negotiated;
    }

    int getId() {
      return id;
    }
  }

  public static class Buffer {
    public final ByteBuffer data;
    public final boolean binary;

    public Buffer(ByteBuffer data, boolean binary) {
      this.data = data;
      this.binary = binary;
    }
  }

  public interface Observer {
    void onBufferedAmountChange(long previousAmount);
    void onStateChange();
    void onMessage(Buffer buffer);
  }

  public enum State {
    CONNECTING, OPEN, CLOSING, CLOSED;

    static State fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  private long nativeDataChannel;
  private long nativeObserver;

  public DataChannel(long nativeDataChannel) {
    this.nativeDataChannel = nativeDataChannel;
  }

  long getNativeDataChannel() {
    return nativeDataChannel;
  }

  public void registerObserver(Observer observer) {
    if (nativeObserver != 0) nativeUnregisterObserver(nativeObserver);
    nativeObserver = nativeRegisterObserver(observer);
  }

  public void unregisterObserver() {
    nativeUnregisterObserver(nativeObserver);
    nativeObserver = 0;
  }

  public String label() {
    return nativeLabel();
  }

  public int id() {
    return nativeId();
  }

  public State state() {
    return nativeState();
  }

  public long bufferedAmount() {
    return nativeBufferedAmount();
  }

  public void close() {
    nativeClose();
  }

  public boolean send(Buffer buffer) {
    byte[] data = new byte[buffer.data.remaining()];
    buffer.data.get(data);
    return nativeSend(data, buffer.binary);
  }

  public void dispose() {
    JniCommon.nativeReleaseRef(nativeDataChannel);
    nativeDataChannel = 0;
  }

  private native long nativeRegisterObserver(Observer observer);
  private native void nativeUnregisterObserver(long observer);
  private native String nativeLabel();
  private native int nativeId();
  private native State nativeState();
  private native long nativeBufferedAmount();
  private native void nativeClose();
  private native boolean nativeSend(byte[] data, boolean binary);
}
