#include "Discovery.h"

#include "Aravis.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>

namespace FlyCapture2::detail::genicam {
namespace {

// First word of every guid of this bus ("GNCM"); the others are a hash of the device id,
// so a camera keeps its guid whatever its position, for the life of the process.
constexpr unsigned int kGuidTag = 0x474e434du;

uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

PGRGuid guidFor(const std::string& id) {
  const uint64_t hash = fnv1a(id), second = fnv1a(id + "#");
  PGRGuid guid;
  guid.value[0] = kGuidTag;
  guid.value[1] = static_cast<unsigned int>(hash >> 32);
  guid.value[2] = static_cast<unsigned int>(hash);
  guid.value[3] = static_cast<unsigned int>(second);
  return guid;
}

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string text(const char* value) { return value ? value : ""; }

// Every device ever found, by guid, so that Connect can reach one found earlier.
std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, Device>& registry() {
  static std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, Device> devices;
  return devices;
}

std::tuple<unsigned, unsigned, unsigned, unsigned> keyOf(const PGRGuid& guid) {
  return {guid.value[0], guid.value[1], guid.value[2], guid.value[3]};
}

}  // namespace

std::string Device::where() const {
  std::string text = protocol;
  if (!address.empty()) text += " at " + address;
  const std::string maker = vendor + (vendor.empty() || model.empty() ? "" : " ") + model;
  if (!maker.empty()) text += ", " + maker;
  return text;
}

unsigned int serialNumberOf(const std::string& serial) {
  unsigned int number = 0;
  if (!allDigits(serial)) return 0;
  auto [end, ec] = std::from_chars(serial.data(), serial.data() + serial.size(), number);
  return ec == std::errc() && end == serial.data() + serial.size() ? number : 0;
}

bool serialBefore(const std::string& a, const std::string& b) {
  if (allDigits(a) && allDigits(b)) {
    // By value without overflow: strip leading zeros, then the shorter number is smaller.
    const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
  }
  return a < b;
}

std::vector<Device> discoverDevices() {
  std::lock_guard<std::mutex> guard(deviceListMutex());
  arv_update_device_list();
  std::vector<Device> devices;
  const unsigned int count = arv_get_n_devices();
  for (unsigned int i = 0; i < count; ++i) {
    Device device;
    device.id = text(arv_get_device_id(i));
    if (device.id.empty()) continue;
    device.serial = text(arv_get_device_serial_nbr(i));
    if (device.serial.empty()) device.serial = device.id;
    device.vendor = text(arv_get_device_vendor(i));
    device.model = text(arv_get_device_model(i));
    device.protocol = text(arv_get_device_protocol(i));
    device.address = text(arv_get_device_address(i));
    device.guid = guidFor(device.id);
    devices.push_back(device);
  }
  std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.serial != b.serial) return serialBefore(a.serial, b.serial);
    return a.id < b.id;  // two cameras sharing a serial keep a fixed order too
  });
  for (unsigned int i = 0; i < devices.size(); ++i) {
    devices[i].index = i;
    registry()[keyOf(devices[i].guid)] = devices[i];
  }
  return devices;
}

std::optional<Device> deviceWithGuid(const PGRGuid& guid) {
  std::lock_guard<std::mutex> guard(deviceListMutex());
  auto it = registry().find(keyOf(guid));
  if (it == registry().end()) return std::nullopt;
  return it->second;
}

bool isGenicamGuid(const PGRGuid& guid) { return guid.value[0] == kGuidTag; }

}  // namespace FlyCapture2::detail::genicam
