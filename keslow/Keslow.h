// Keslow: shows the frames that reach its input port "in" in the window "CaptureImage".
#pragma once

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "rtc/DataFlowComponentBase.h"

class Keslow : public RTC::DataFlowComponentBase {
 public:
  explicit Keslow(RTC::Manager* manager);
  ~Keslow() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 protected:
  RTC::CameraImage m_image;
  RTC::InPort<RTC::CameraImage> m_imageIn;
  int m_image_height;
  int m_image_width;
};

extern "C" void KeslowRegister(RTC::Manager* manager);

// For in-process tests only: the process's display image (null while no Keslow is
// active) and its frame-rate report, so that a test can see what was shown and
// count shown frames without a screen.  Not used by the component's users.
struct _IplImage;
class FrameRateReport;
const _IplImage* keslowDisplayImageForTest();
FrameRateReport& keslowFrameRateForTest();
