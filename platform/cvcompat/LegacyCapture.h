// Camera capture with the calls of OpenCV's old C interface, over cv::VideoCapture.
//
// OpenCV 4 still declares cvCreateCameraCapture and friends at global scope but no longer
// implements them, so ours live in wendrik::cvcompat.  Call them qualified, or bring them in
// with using-declarations inside a namespace or function (not at global scope, where they
// would collide with OpenCV's declarations); a using-directive makes unqualified calls
// ambiguous once opencv2/videoio/videoio_c.h is included too.
//
// Device number N is not always a camera: the process setting capture.device.N can point it
// at the built-in test pattern, a recorded video or image sequence, or a device path; see
// SOURCES.md beside this file.  Settings are read at each cvCreateCameraCapture, so a test or
// a program can change them between opens.
//
// A capture is used by one thread at a time; different captures are independent.
#pragma once

#include <opencv2/core/core_c.h>  // IplImage

#include <string>

namespace wendrik::cvcompat {

struct CvCapture;  // opaque; made by cvCreateCameraCapture, ended by cvReleaseCapture

// Opens device `index` as its settings say; null when it cannot be opened (lastCaptureError
// then says why).
CvCapture* cvCreateCameraCapture(int index);

// The next frame: 8-bit, 3 channels (BGR), rows padded to multiples of 4 bytes as OpenCV's
// images are.  The header and the pixels belong to the capture and stay valid until the next
// query or the release.  Waits for the frame when the source is paced.  Null when the source
// has no more frames or fails (lastCaptureError says which), or when capture is null.
IplImage* cvQueryFrame(CvCapture* capture);

// Closes the capture and sets *capture to null; a null capture or pointee does nothing.
void cvReleaseCapture(CvCapture** capture);

// One line naming the source and the reason of this thread's last failed open or query.
// Like errno it is not cleared by later successes; empty while nothing has failed.
const std::string& lastCaptureError();

}  // namespace wendrik::cvcompat
