// What a bare Aravis client shows of the simulator's frames: the simulator's own picture
// code (Aravis's fake camera, run in this process) makes the raw frames, and plain OpenCV
// turns each into BGR: Mono8 grey in all three channels, RGB8 with red and blue
// exchanged, a Bayer mosaic demosaiced by OpenCV, Mono16 by its high byte.  The picture
// repeats after 255 frames, so those are every frame the simulator can send.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace genicam_test {

class SimulatorFrames {
 public:
  // The frames of a width x height region (the simulator's default is 512x512) at the
  // sensor's top-left corner, in that GenICam pixel format.
  explicit SimulatorFrames(const std::string& pixelFormat, int width = 512, int height = 512);

  int width() const { return m_width; }
  int height() const { return m_height; }
  // True when `bgr` (width x height x 3 bytes, packed rows) is exactly one of them.
  bool contains(const unsigned char* bgr, size_t size) const;
  // Every frame, BGR with packed rows.
  const std::vector<std::vector<unsigned char>>& frames() const { return m_frames; }

 private:
  int m_width = 0, m_height = 0;
  std::vector<std::vector<unsigned char>> m_frames;
};

}  // namespace genicam_test
