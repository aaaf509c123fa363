// Which bus answers: flycapture.bus for a new look at the bus or a first connection, the
// guid's own bus for a camera found earlier.
#include "Driver.h"
#include "Report.h"
#include "SettingKeys.h"
#include "genicam/CameraSettings.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

#include <string>

namespace FlyCapture2::detail {
namespace {

// Every program with the camera layer knows the choice of bus and the genicam bus's
// camera features (and lists them in --help), also one built without that bus,
// which says so when it is chosen; the emulated bus registers its own keys.
std::vector<wendrik::platform::SettingSpec> busChoiceSettings() {
  std::vector<wendrik::platform::SettingSpec> specs = {
      {kBusKey, kDefaultBusName,
       "the camera bus: genicam (GigE Vision and USB3 Vision cameras through Aravis) or "
       "emulated (virtual cameras described by flycapture.cameras and flycapture.camera.<N>.*)",
       wendrik::platform::oneOf({"genicam", "emulated"})},
  };
  for (auto& spec : genicam::featureSettings()) specs.push_back(std::move(spec));
  return specs;
}

const wendrik::platform::SettingsRegistration kBusChoiceSettings(busChoiceSettings());

BusDriver& defaultBus() {
#ifdef WENDRIK_HAVE_ARAVIS
  return genicamBus();
#else
  return emulatedBus();
#endif
}

}  // namespace

BusDriver& chosenBus() {
  const auto value = wendrik::platform::getSetting(kBusKey);
  if (!value) return defaultBus();
  if (*value == "emulated") return emulatedBus();
#ifdef WENDRIK_HAVE_ARAVIS
  if (*value == "genicam") return genicamBus();
#else
  if (*value == "genicam") {
    reportOnce(std::string("flycapture: setting ") + kBusKey +
               "='genicam' names a bus this build does not have (it was built without Aravis: "
               "install libaravis-dev and build again); using the emulated bus");
    return emulatedBus();
  }
#endif
  reportOnce(std::string("flycapture: setting ") + kBusKey + "='" + *value +
             "' is malformed (expected genicam or emulated); using " + defaultBus().name());
  return defaultBus();
}

BusDriver* busThatIssued(const PGRGuid& guid) {
  if (emulatedBus().issued(guid)) return &emulatedBus();
#ifdef WENDRIK_HAVE_ARAVIS
  if (genicamBus().issued(guid)) return &genicamBus();
#endif
  return nullptr;
}

}  // namespace FlyCapture2::detail
