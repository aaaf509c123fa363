/*
 * Decides whether a window can be opened. Off-screen and minimal platforms always pass, and
 * Wayland passes when WAYLAND_DISPLAY is set. Otherwise an X display named by DISPLAY must really
 * open. The X library is loaded only at run time, so a failed probe becomes a message rather than
 * a link dependency.
 */
#include "DisplayCheck.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace keslow {
namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so DISPLAY= behaves like no DISPLAY at all.
  return value && *value ? value : nullptr;
}

// Opens and closes a connection to the X display, through the X library that the
// window system loads anyway; no link dependency of our own.
bool canOpenXDisplay(const char* display, std::string& why) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) {
    why = "the X library libX11.so.6 cannot be loaded";
    return false;
  }
  using OpenFn = void* (*)(const char*);
  using CloseFn = int (*)(void*);
  auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
  auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
  bool ok = false;
  if (open && close) {
    if (void* connection = open(display)) {
      close(connection);
      ok = true;
    } else {
      why = std::string("the X display '") + display + "' cannot be opened";
    }
  }
  // The library is unloaded whether or not the probe succeeded.
  dlclose(x11);
  return ok;
}

}  // namespace

bool displayAvailable(std::string& problem) {
  const char* platform = env("QT_QPA_PLATFORM");
  // strncmp compares only the prefix, so a platform value with text after these names also passes.
  if (platform && (std::strncmp(platform, "offscreen", 9) == 0 ||
                   std::strncmp(platform, "minimal", 7) == 0)) {
    return true;
  }
  if (platform && std::strncmp(platform, "wayland", 7) == 0 && env("WAYLAND_DISPLAY")) return true;
  const char* display = env("DISPLAY");
  std::string why;
  if (!display) {
    why = "no display: DISPLAY is not set";
  } else if (canOpenXDisplay(display, why)) {
    return true;
  }
  problem = why +
            "; set DISPLAY to a running X server (e.g. DISPLAY=:0), or run without a window "
            "with QT_QPA_PLATFORM=offscreen";
  return false;
}

}  // namespace keslow
