// What device number N stands for, read from the capture.device.N settings.  Internal to
// the capture layer.
#pragma once

#include <optional>
#include <string>

namespace wendrik::cvcompat {

enum class SourceKind { Camera, Device, File, Pattern };

struct SourceConfig {
  SourceKind kind = SourceKind::Camera;
  std::string owner;     // who the source belongs to in messages: "capture.device.3"
  std::string describe;  // what it is in messages: "test pattern 640x480@30", "file '/x.avi'"
  int camera = 0;        // Camera: V4L2 index
  std::string path;      // Device, File
  int width = 640;       // Pattern
  int height = 480;      // Pattern
  double fps = 30;       // Pattern; frames per second, 0 = unpaced
  bool loop = false;     // File: replay from the start at the end
  double rate = 0;       // File: replay pace in frames per second, 0 = unpaced
  bool bottomUp = false; // hand frames out bottom row first with origin 1
};

// Limits that the settings are checked against (and documented with).
constexpr int kMinPatternWidth = 64;
constexpr int kMaxPatternWidth = 3840;
constexpr int kMinPatternHeight = 48;
constexpr int kMaxPatternHeight = 2160;
constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 10000;

// The source of device `index`, or nullopt with a one-line error naming the setting.
std::optional<SourceConfig> readSourceConfig(int index, std::string& error);

}  // namespace wendrik::cvcompat
