// vrtc::Resolution: a frame size in pixels.
//
//   vrtc::Resolution size{640, 360};
//   if (size.width < 1 || size.height < 1) return Error();
#ifndef API_VIDEO_RESOLUTION_H_
#define API_VIDEO_RESOLUTION_H_

namespace vrtc {

struct Resolution {
  int width = 0;
  int height = 0;

  bool operator==(const Resolution& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Resolution& o) const { return !(*this == o); }
};

}  // namespace vrtc

#endif  // API_VIDEO_RESOLUTION_H_
