/*
 * Holds the process-wide list of every bus setting for display: each entry gives the key (with
 * <serial> or <i> standing for a camera), the bus it belongs to, the default as text and a help
 * line. The flycapture.bus entry alone has an empty bus, since it selects between the other two,
 * and its default follows the build's kDefaultBusName. Defaults here are descriptive text such as
 * "the camera's" or "never", not values a parser reads.
 */
#include "FlyCapture2Settings.h"

#include "SettingKeys.h"

namespace FlyCapture2 {

// Returns a reference to one shared table, so callers may hold it for the life of the process.
const std::vector<BusSetting>& busSettings() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // initialisation thread-safe; later calls return the same vector without rebuilding it.
  static const std::vector<BusSetting> settings = {
      {"flycapture.bus", "", detail::kDefaultBusName,
       "the camera bus: genicam (GigE Vision and USB3 Vision cameras through Aravis) or "
       "emulated (virtual cameras described by flycapture.camera.<i>.* settings)"},

      {"flycapture.genicam.<serial>.pixel_format", "genicam", "the camera's",
       "pixel format the camera delivers, by its GenICam name: Mono8, Mono10, Mono12, Mono16, "
       "RGB8, BGR8, BayerRG8, BayerGR8, BayerGB8 or BayerBG8"},
      {"flycapture.genicam.<serial>.region", "genicam", "the camera's",
       "part of the sensor read out: WIDTHxHEIGHT from the top-left corner, or "
       "WIDTHxHEIGHT+X+Y"},
      {"flycapture.genicam.<serial>.frame_rate", "genicam", "the camera's",
       "frames per second the camera takes"},
      {"flycapture.genicam.<serial>.exposure_us", "genicam", "the camera's",
       "exposure time in microseconds (switches automatic exposure off)"},
      {"flycapture.genicam.<serial>.gain_db", "genicam", "the camera's",
       "gain in dB (switches automatic gain off)"},
      {"flycapture.genicam.<serial>.packet_size", "genicam", "negotiated",
       "GigE Vision stream packet size in bytes; by default the largest the network path "
       "passes (set it when a switch on the way does not pass jumbo frames)"},
      {"flycapture.genicam.<serial>.timeout_ms", "genicam", "1000 + 3 frame periods",
       "how long RetrieveBuffer waits for a complete frame, 1 to 3600000"},

      {"flycapture.cameras", "emulated", "1", "number of cameras on the bus, 0 to 64"},
      {"flycapture.camera.<i>.serial", "emulated", "10000000+i",
       "serial number, 1 to 4294967295, unique on the bus"},
      {"flycapture.camera.<i>.model", "emulated", "Emulated Camera",
       "model name, 1 to 511 characters"},
      {"flycapture.camera.<i>.size", "emulated", "640x480",
       "picture size WIDTHxHEIGHT, from 64x48 to 7680x4320"},
      {"flycapture.camera.<i>.format", "emulated", "rgb8",
       "delivered pixel format: mono8, rgb8, raw8:rggb, raw8:grbg, raw8:gbrg or raw8:bggr"},
      {"flycapture.camera.<i>.rate", "emulated", "30",
       "frames per second, 0.1 to 1000, or 0 for no waiting"},
      {"flycapture.camera.<i>.content", "emulated", "pattern",
       "pattern (test pattern with a frame counter) or file:PATH (recorded footage)"},
      {"flycapture.camera.<i>.fail_retrieve_after", "emulated", "never",
       "N: RetrieveBuffer fails after N frames of each capture"},
      {"flycapture.camera.<i>.vanish_after", "emulated", "never",
       "N: the camera leaves the bus after N frames of a capture"},
      {"flycapture.camera.<i>.fail_connect", "emulated", "false", "Connect fails"},
      {"flycapture.camera.<i>.fail_start", "emulated", "false", "StartCapture fails"},
      {"flycapture.camera.<i>.fail_stop", "emulated", "false", "StopCapture fails"},
      {"flycapture.camera.<i>.fail_disconnect", "emulated", "false", "Disconnect fails"},
  };
  // Entries stay in the order written: the bus key, then the genicam keys, then the emulated keys.
  return settings;
}

}  // namespace FlyCapture2
