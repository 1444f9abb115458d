package com.norvane.vexo.core;

/**
 * Test-only texture buffer: the desktop has no graphics context, so a
 * "texture" frame carries its picture as I420 planes and converts to I420 by
 * handing them out. The codec classes treat it as a texture.
 */
public final class TextureBufferStandIn implements VideoFrame.Buffer {
  private final VideoFrame.I420Buffer picture;

  public TextureBufferStandIn(VideoFrame.I420Buffer picture) { this.picture = picture; }

  @Override
  public VideoFrame.I420Buffer toI420() { return picture; }

  @Override
  public int getWidth() { return picture.getWidth(); }

  @Override
  public int getHeight() { return picture.getHeight(); }

  // The picture belongs to the test that made the frame, for the whole test.
  @Override
  public void retain() {}

  @Override
  public void release() {}
}
