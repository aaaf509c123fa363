// The window calls of OpenCV's old C interface, each carried out on the process's one GUI
// thread (GuiThread.h), whichever thread calls them.  Same arguments and results as OpenCV's.
//
// Bring them in with using-declarations where OpenCV's own declarations are not visible
// (do not include opencv2/highgui/highgui_c.h beside this header).
#pragma once

#include <opencv2/core/core_c.h>  // CvArr

namespace wendrik::cvcompat {

int cvNamedWindow(const char* name, int flags);
void cvShowImage(const char* name, const CvArr* image);
int cvWaitKey(int delay);
void cvDestroyWindow(const char* name);

}  // namespace wendrik::cvcompat
