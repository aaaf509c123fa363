/*
 * Implements the emulated bus singleton and the Emulation entry points that tests call. Each
 * public method takes m_mutex; the *Locked helpers expect it already held, which lets present()
 * load settings lazily under the same lock. resetBus returns the bus to its unloaded state between
 * tests.
 */
#include "Bus.h"

#include "Report.h"

namespace FlyCapture2::detail {

Bus& Bus::instance() {
  // A function-local static, built on first use.
  static Bus bus;
  return bus;
}

void Bus::reload() {
  std::lock_guard<std::mutex> guard(m_mutex);
  loadLocked();
}

void Bus::loadLocked() {
  // warn becomes a temporary std::function that lives through the whole call, as the reader's
  // reference needs. Vanished serials are kept, so a reload does not bring a camera back.
  m_cameras = readBusConfig(warn);
  m_loaded = true;
}

std::vector<CameraConfig> Bus::presentLocked() {
  if (!m_loaded) loadLocked();
  std::vector<CameraConfig> out;
  for (const CameraConfig& camera : m_cameras)
    if (!m_vanished.count(camera.serial)) out.push_back(camera);
  return out;
}

std::vector<CameraConfig> Bus::present() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return presentLocked();
}

bool Bus::isVanished(unsigned int serial) {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_vanished.count(serial) != 0;
}

void Bus::vanish(unsigned int serial) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_vanished.insert(serial);
}

bool Bus::claim(unsigned int serial, const void* owner) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto [it, inserted] = m_owners.emplace(serial, owner);
  // The same owner claiming again succeeds without being counted twice.
  if (!inserted && it->second != owner) return false;
  if (inserted) ++m_counters.camerasHeld;
  return true;
}

void Bus::release(unsigned int serial, const void* owner) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_owners.find(serial);
  if (it != m_owners.end() && it->second == owner) {
    m_owners.erase(it);
    --m_counters.camerasHeld;
  }
}

void Bus::warn(const std::string& line) { reportOnce(line); }

void Bus::count(unsigned int Emulation::Counters::*field, int delta) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // A negative delta wraps modulo 2^32, so adding it subtracts.
  m_counters.*field += static_cast<unsigned int>(delta);
}

Emulation::Counters Bus::counters() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_counters;
}

void Bus::reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  Emulation::Counters fresh;
  // These two follow live Camera objects and m_owners entries, which reset leaves alone; zeroing
  // them would put later releases out of step.
  fresh.cameraObjectsAlive = m_counters.cameraObjectsAlive;
  fresh.camerasHeld = m_counters.camerasHeld;
  m_counters = fresh;
  m_vanished.clear();
  forgetReported();
  m_loaded = false;
  m_cameras.clear();
}

}  // namespace FlyCapture2::detail

namespace FlyCapture2::Emulation {

Counters counters() { return detail::Bus::instance().counters(); }

void resetBus() { detail::Bus::instance().reset(); }

}  // namespace FlyCapture2::Emulation
