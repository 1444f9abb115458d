package com.norvane.vexo;

/** A room and the local user in it. */
public class RtcConnection {
  private final String roomId;
  private final String userId;

  public RtcConnection(String roomId, String userId) {
    this.roomId = roomId;
    this.userId = userId;
  }

  public String getRoomId() { return roomId; }
  public String getUserId() { return userId; }

  @Override
  public String toString() { return "conn{" + roomId + "," + userId + "}"; }
}
