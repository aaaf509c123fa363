// SIGINT and SIGTERM in the tool.
//
// The manager blocks both signals in every thread and takes them on a thread of
// its own, which only asks a running runManager() to stop.  The tool does its
// work on the main thread and enters runManager() only at the very end, so a
// signal taken there would go unnoticed while a command runs.  The main thread
// therefore unblocks both signals for itself: Linux hands a signal sent to the
// process to its main thread first when that thread does not block it.
#pragma once

namespace wendrik::ctl {

// graceful: the signal only sets the flag that stopRequested() reads, so that a
// running measurement can end in order (disconnect, summary).  Otherwise the
// signal keeps its default action and ends the tool at once.
void takeStopSignals(bool graceful);
bool stopRequested();

}  // namespace wendrik::ctl
