/*
 * Registers the component. On activation it checks its size settings and the display, then creates
 * the display image and window. Each new frame is copied into that image, shown, and counted.
 * Deactivation releases both. The image pointer lives at file scope and is shared by every
 * instance; the spec sets max_instance to 1.
 */
#include "Keslow.h"

#include <opencv2/core/core_c.h>

#include "DisplayCheck.h"
#include "DisplayCopy.h"
#include "cvcompat/LegacyWindows.h"
#include "hosting/FrameRateReport.h"
#include "hosting/Registration.h"

namespace {

// The profile passed to registerComponent gives 640 x 480 sizes, while onInitialize binds 320 x
// 240 as its own defaults.
const char* const keslow_spec[] = {
    "implementation_id", "Keslow",
    "type_name", "Keslow",
    "description", "Keslow",
    "version", "1.0.0",
    "vendor", "KELM",
    "category", "Category",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    "conf.default.image_height", "480",
    "conf.default.image_width", "640",
    ""};

const char* const kWindow = "CaptureImage";
IplImage* displayImage = nullptr;

FrameRateReport& frameRate() {
  // Built on first use, so onExecute and the test accessor share one report.
  static FrameRateReport report;
  return report;
}

}  // namespace

// Window calls go to the process's one GUI thread, whichever component makes them.
using wendrik::cvcompat::cvNamedWindow;
using wendrik::cvcompat::cvShowImage;
using wendrik::cvcompat::cvWaitKey;
using wendrik::cvcompat::cvDestroyWindow;

Keslow::Keslow(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager), m_image(), m_imageIn("in", m_image) {
  registerInPort("in", m_imageIn);
}

Keslow::~Keslow() = default;

RTC::ReturnCode_t Keslow::onInitialize() {
  bindParameter("image_height", m_image_height, "240");
  bindParameter("image_width", m_image_width, "320");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Keslow::onActivated(RTC::UniqueId) {
  // The bound keeps the image size within an int: 16384 * 3 * 16384 is 805306368.
  if (m_image_width <= 0 || m_image_height <= 0 || m_image_width > 16384 ||
      m_image_height > 16384) {
    RTC_LOG(m_rtcout, RTC::RTL_ERROR,
            "cannot make a %d x %d display image: image_width and image_height must be 1 to "
            "16384; set them and activate again",
            m_image_width, m_image_height);
    return RTC::RTC_ERROR;
  }
  std::string problem;
  if (!keslow::displayAvailable(problem)) {
    RTC_LOG(m_rtcout, RTC::RTL_ERROR, "cannot open the window: %s", problem.c_str());
    return RTC::RTC_ERROR;
  }
  displayImage = cvCreateImage(cvSize(m_image_width, m_image_height), IPL_DEPTH_8U, 3);
  cvNamedWindow(kWindow, 1);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Keslow::onDeactivated(RTC::UniqueId) {
  // cvReleaseImage sets displayImage to null, so the test accessor then reports no active display.
  cvReleaseImage(&displayImage);
  cvDestroyWindow(kWindow);
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Keslow::onExecute(RTC::UniqueId) {
  if (!m_imageIn.isNew()) return RTC::RTC_OK;
  m_imageIn.read();
  const CORBA::ULong n = m_image.pixels.length();
  // An empty message leaves the previous picture on screen.
  if (n == 0) return RTC::RTC_OK;
  keslow::copyIntoDisplay(m_image.pixels.get_buffer(), n, displayImage);
  cvShowImage(kWindow, displayImage);
  // Gives the window a moment to handle its events so the picture is drawn.
  cvWaitKey(1);
  frameRate().countFrame();
  return RTC::RTC_OK;
}

extern "C" void KeslowRegister(RTC::Manager* manager) {
  RTC::registerComponent<Keslow>(manager, keslow_spec);
}

const _IplImage* keslowDisplayImageForTest() { return displayImage; }

FrameRateReport& keslowFrameRateForTest() { return frameRate(); }
