// Which bus a flycapture.* key belongs to, and the lines about keys of the other bus.
#pragma once

#include <string>
#include <vector>

namespace FlyCapture2::detail {

#ifdef WENDRIK_HAVE_ARAVIS
inline constexpr const char* kDefaultBusName = "genicam";
#else
inline constexpr const char* kDefaultBusName = "emulated";
#endif

inline constexpr const char* kBusKey = "flycapture.bus";
inline constexpr const char* kGenicamPrefix = "flycapture.genicam.";
inline constexpr const char* kEmulatedCameraPrefix = "flycapture.camera.";
inline constexpr const char* kEmulatedCountKey = "flycapture.cameras";

enum class KeyFamily { Bus, Genicam, Emulated, Unknown };
KeyFamily familyOf(const std::string& key);

// "a|b|c" of those names, for messages.
std::string joinedNames(const std::vector<std::string>& names);

// The line for a key of the bus that flycapture.bus did not choose.
std::string otherBusLine(const std::string& key, const std::string& value, const char* keyBus,
                         const char* chosenBus);

}  // namespace FlyCapture2::detail
