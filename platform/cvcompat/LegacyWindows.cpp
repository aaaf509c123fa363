#include "cvcompat/LegacyWindows.h"

#include <dlfcn.h>
#include <opencv2/highgui/highgui_c.h>

#include <atomic>
#include <cstdlib>

#include "cvcompat/GuiThread.h"

namespace wendrik::cvcompat {
namespace {

std::atomic<bool> g_exitHandlerSet{false};

// The toolkit's pixmap cache is a process-wide object with a timer, started on the GUI
// thread by the first window and destroyed by the toolkit's own exit handler on the exiting
// thread, which the toolkit refuses with a warning ("Timers cannot be stopped from another
// thread").  Emptying the cache stops its timer; done on the GUI thread, it is done where
// the timer lives.  The toolkit is whatever OpenCV loaded, so it is looked up, not linked.
void stopToolkitTimers() {
  void* gui = ::dlopen("libQt5Gui.so.5", RTLD_LAZY | RTLD_NOLOAD);
  if (gui == nullptr) return;  // another toolkit, or none loaded
  using ClearFn = void (*)();
  // QPixmapCache::clear()
  if (auto clear = reinterpret_cast<ClearFn>(::dlsym(gui, "_ZN12QPixmapCache5clearEv"))) clear();
  ::dlclose(gui);
}

// Closes the windows still open on the GUI thread that made them, so that the toolkit stops
// its timers and frees its objects there, and not from the exiting thread.
void closeWindowsAtExit() {
  endGuiThread([] {
    ::cvDestroyAllWindows();
    stopToolkitTimers();
  });
}

// Registered after the toolkit made its first window: exit handlers run in reverse order, so
// this one runs before the toolkit's own clean-up, registered while it set itself up.
void closeWindowsAtExitOnce() {
  if (!g_exitHandlerSet.exchange(true)) std::atexit(closeWindowsAtExit);
}

}  // namespace

int cvNamedWindow(const char* name, int flags) {
  int result = 0;
  runOnGuiThread([&] { result = ::cvNamedWindow(name, flags); });
  closeWindowsAtExitOnce();
  return result;
}

void cvShowImage(const char* name, const CvArr* image) {
  runOnGuiThread([&] { ::cvShowImage(name, image); });
}

int cvWaitKey(int delay) {
  int key = -1;
  runOnGuiThread([&] { key = ::cvWaitKey(delay); });
  return key;
}

void cvDestroyWindow(const char* name) {
  runOnGuiThread([&] { ::cvDestroyWindow(name); });
}

}  // namespace wendrik::cvcompat
