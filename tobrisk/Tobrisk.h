// Tobrisk: publishes frames of a camera device (or of a test pattern or
// recorded footage standing in for it) on its output port "out".
#pragma once

#include "CameraImage.hh"
#include "hosting/OutPort.h"
#include "cvcompat/LegacyCapture.h"
#include "rtc/DataFlowComponentBase.h"

class Tobrisk : public RTC::DataFlowComponentBase {
 public:
  explicit Tobrisk(RTC::Manager* manager);
  ~Tobrisk() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onFinalize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 protected:
  int m_device_num;
  RTC::CameraImage m_image;
  RTC::OutPort<RTC::CameraImage> m_imageOut;
  wendrik::cvcompat::CvCapture* m_capture;
};

extern "C" void TobriskRegister(RTC::Manager* manager);
