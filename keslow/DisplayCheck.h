// Finds out, before the first window call, whether a window can be opened.
// The window system aborts the whole process when it cannot reach a display,
// so the component asks first and fails its activation with advice instead.
#pragma once

#include <string>

namespace keslow {

// True when windows can be shown (or are drawn off-screen); otherwise false with
// one line that says what is wrong and what to do.
bool displayAvailable(std::string& problem);

}  // namespace keslow
