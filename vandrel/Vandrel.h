// Vandrel: publishes the frames of an industrial camera, converted to 8-bit
// blue-green-red, on its output port "outputImage".
#pragma once

#include <FlyCapture2.h>

#include "CameraImage.hh"
#include "hosting/OutPort.h"
#include "rtc/DataFlowComponentBase.h"

class Vandrel : public RTC::DataFlowComponentBase {
 public:
  explicit Vandrel(RTC::Manager* manager);
  ~Vandrel() override;

  RTC::ReturnCode_t onInitialize() override;
  RTC::ReturnCode_t onActivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onDeactivated(RTC::UniqueId ec_id) override;
  RTC::ReturnCode_t onExecute(RTC::UniqueId ec_id) override;

 protected:
  int m_index;
  RTC::CameraImage m_image;
  RTC::OutPort<RTC::CameraImage> m_imageOut;
  FlyCapture2::CameraInfo m_cameraInfo;
  FlyCapture2::Camera* m_camera;
  FlyCapture2::Image m_convertedImage;
  FlyCapture2::Image m_rawImage;
  FlyCapture2::PGRGuid m_guid;
};

extern "C" void VandrelRegister(RTC::Manager* manager);
