// The process-wide state of the emulated bus: the cameras configured on it, which of
// them vanished, which Camera object holds which camera, and the test counters.
// One mutex guards it; Camera objects call in while holding their own lock, never the
// other way round.
#pragma once

#include "BusConfig.h"
#include "FlyCapture2Emulation.h"

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace FlyCapture2::detail {

class Bus {
 public:
  static Bus& instance();

  // Reads the settings afresh (a BusManager is being created).
  void reload();

  // Cameras present now, in bus order: configured and not vanished.  Reads the settings
  // first if nothing has read them since the start or the last reset.
  std::vector<CameraConfig> present();
  bool isVanished(unsigned int serial);
  void vanish(unsigned int serial);

  // Claims the camera for `owner`; false when another owner holds it.
  bool claim(unsigned int serial, const void* owner);
  void release(unsigned int serial, const void* owner);

  // Prints one line on standard error, once per distinct text until the next reset, so a
  // bad setting read at every activation is not repeated.
  static void warn(const std::string& line);

  // Counter updates; `field` points into the counters.
  void count(unsigned int Emulation::Counters::*field, int delta = 1);
  Emulation::Counters counters();
  void reset();

 private:
  void loadLocked();
  std::vector<CameraConfig> presentLocked();

  std::mutex m_mutex;
  bool m_loaded = false;
  std::vector<CameraConfig> m_cameras;
  std::set<unsigned int> m_vanished;
  std::unordered_map<unsigned int, const void*> m_owners;
  Emulation::Counters m_counters;
};

}  // namespace FlyCapture2::detail
