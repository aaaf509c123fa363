// The one thread of a process that makes window calls.
//
// OpenCV's window system (Qt here) accepts calls from one thread only: the thread that made
// the first call owns the application object, and a call from any other thread either waits
// for that thread to run its event loop (which a component's execution thread never does
// outside its own cvWaitKey) or touches the toolkit from the wrong thread and crashes.  When
// several components share a process (the module host) each has its own execution thread,
// so every window call goes through this one thread instead.
//
// The thread lives in a shared library, so that every module of a process finds the same
// one.  It starts with the first call and ends at process exit, after closing the windows
// still open, so that the toolkit's objects are torn down on the thread that made them.
#pragma once

#include <functional>

namespace wendrik::cvcompat {

// Runs `task` on the GUI thread and returns when it has ended; an exception that leaves
// `task` is thrown again here.  Called from the GUI thread itself, it runs `task` at once.
// Once the thread has ended (process exit), `task` is dropped: a late caller (an execution
// thread still running while the process exits) must not touch the toolkit from its own.
void runOnGuiThread(const std::function<void()>& task);

// Runs `last` on the GUI thread after the calls queued before it, then ends the thread;
// waits a few seconds at most and leaves a thread that hangs behind.  For process exit.
void endGuiThread(const std::function<void()>& last);

}  // namespace wendrik::cvcompat
