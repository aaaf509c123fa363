#include "Tobrisk.h"

#include <opencv2/core/core_c.h>

#include <cstring>
#include <iostream>

#include "cvcompat/LegacyWindows.h"
#include "hosting/FrameRateReport.h"
#include "hosting/Registration.h"

namespace {

const char* const tobrisk_spec[] = {
    "implementation_id", "Tobrisk",
    "type_name", "Tobrisk",
    "description", "Tobrisk component",
    "version", "1.0.0",
    "vendor", "KELM",
    "category", "example",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    "conf.default.device_num", "0",
    ""};

// Device of the last open attempt; 1000 means none stands (start, or deactivated since).
const int kNoAttempt = 1000;
int currentDevice = kNoAttempt;
bool captureOpen = false;

FrameRateReport& frameRate() {
  static FrameRateReport report;
  return report;
}

// Copies a w x h image with 3 channels into dst as packed rows (w * 3 bytes each).
void copyPackedRows(const IplImage* image, CORBA::Octet* dst) {
  const size_t rowBytes = static_cast<size_t>(image->width) * 3;
  if (static_cast<size_t>(image->widthStep) == rowBytes) {
    std::memcpy(dst, image->imageData, rowBytes * static_cast<size_t>(image->height));
    return;
  }
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(dst + rowBytes * static_cast<size_t>(y),
                image->imageData + static_cast<size_t>(image->widthStep) * static_cast<size_t>(y),
                rowBytes);
  }
}

}  // namespace

using wendrik::cvcompat::cvCreateCameraCapture;
using wendrik::cvcompat::cvQueryFrame;
using wendrik::cvcompat::cvReleaseCapture;
// Window calls go to the process's one GUI thread, whichever component makes them.
using wendrik::cvcompat::cvWaitKey;

Tobrisk::Tobrisk(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_image(),
      m_imageOut("out", m_image),
      m_capture(nullptr) {
  registerOutPort("out", m_imageOut);
}

Tobrisk::~Tobrisk() = default;

RTC::ReturnCode_t Tobrisk::onInitialize() {
  bindParameter("device_num", m_device_num, "0");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Tobrisk::onFinalize() { return RTC::RTC_OK; }

RTC::ReturnCode_t Tobrisk::onActivated(RTC::UniqueId) { return RTC::RTC_OK; }

RTC::ReturnCode_t Tobrisk::onDeactivated(RTC::UniqueId) {
  cvReleaseCapture(&m_capture);
  currentDevice = kNoAttempt;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Tobrisk::onExecute(RTC::UniqueId) {
  frameRate();  // the report's state is set up on the first period

  if (m_device_num != currentDevice) {
    // Whatever is held goes, also a capture of device 1000 itself (opened when device_num was
    // switched to 1000 while active), which currentDevice cannot tell from "no attempt".
    // Releasing a null capture does nothing.
    cvReleaseCapture(&m_capture);
    currentDevice = m_device_num;
    m_capture = cvCreateCameraCapture(currentDevice);
    if (m_capture == nullptr) {
      std::cout << "No Camera Device" << std::endl;
      RTC_LOG(m_rtcout, RTC::RTL_ERROR, "%s", wendrik::cvcompat::lastCaptureError().c_str());
      captureOpen = false;
    } else {
      captureOpen = true;
    }
  }
  // A capture released by a deactivation is never queried, whatever captureOpen says.
  if (!captureOpen || m_capture == nullptr) return RTC::RTC_OK;

  IplImage* frame = cvQueryFrame(m_capture);
  if (frame == nullptr) {
    std::cout << "Bad frame or no frame!!" << std::endl;
    RTC_LOG(m_rtcout, RTC::RTL_WARN, "%s", wendrik::cvcompat::lastCaptureError().c_str());
    return RTC::RTC_ERROR;
  }

  IplImage* image = cvCreateImage(cvGetSize(frame), IPL_DEPTH_8U, 3);
  if (frame->origin != 0) {
    cvFlip(frame, image, 0);
  } else {
    cvCopy(frame, image, nullptr);
  }

  const int len = image->nChannels * image->width * image->height;
  m_image.pixels.length(static_cast<CORBA::ULong>(len));
  m_image.width = static_cast<CORBA::UShort>(image->width);
  m_image.height = static_cast<CORBA::UShort>(image->height);
  if (len > 0) copyPackedRows(image, m_image.pixels.get_buffer());

  cvWaitKey(1);
  cvReleaseImage(&image);

  m_imageOut.write();
  frameRate().countFrame();
  return RTC::RTC_OK;
}

extern "C" void TobriskRegister(RTC::Manager* manager) {
  RTC::registerComponent<Tobrisk>(manager, tobrisk_spec);
}
