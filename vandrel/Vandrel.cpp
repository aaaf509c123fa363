#include "Vandrel.h"

#include <opencv2/core/core_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include <cstring>

#include "hosting/Registration.h"
#include "rtc/LogStream.h"

namespace {

const char* const vandrel_spec[] = {
    "implementation_id", "Vandrel",
    "type_name", "Vandrel",
    "description", "vandrel",
    "version", "1.0.0",
    "vendor", "KELM",
    "category", "Category",
    "activity_type", "PERIODIC",
    "kind", "DataFlowComponent",
    "max_instance", "1",
    "language", "C++",
    "lang_type", "compile",
    "exec_cxt.periodic.rate", "1000.0",
    "conf.default.index", "0",
    ""};

// Copies packed rows (rowBytes each) into or out of an image whose rows may be
// longer, so the channel exchange lines up with every row of the frame.
void packedToImage(const unsigned char* src, size_t rowBytes, IplImage* image) {
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(image->imageData + static_cast<size_t>(y) * image->widthStep,
                src + static_cast<size_t>(y) * rowBytes, rowBytes);
  }
}

void imageToPacked(const IplImage* image, size_t rowBytes, unsigned char* dst) {
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(dst + static_cast<size_t>(y) * rowBytes,
                image->imageData + static_cast<size_t>(y) * image->widthStep, rowBytes);
  }
}

// One log line for a camera call that failed, with the SDK's own account of it.  The SDK
// names the camera there by its serial number and the bus index it was found at, which
// is the index of this activation even when the parameter has changed since.
RTC::ReturnCode_t cameraFailure(RTC::LogStream& log, const char* call,
                                const FlyCapture2::Error& error) {
  RTC_LOG_ERROR(log, "%s failed: %s", call, error.GetDescription());
  return RTC::RTC_ERROR;
}

}  // namespace

Vandrel::Vandrel(RTC::Manager* manager)
    : RTC::DataFlowComponentBase(manager),
      m_image(),
      m_imageOut("outputImage", m_image),
      m_camera(nullptr) {
  registerOutPort("outputImage", m_imageOut);
}

Vandrel::~Vandrel() = default;

RTC::ReturnCode_t Vandrel::onInitialize() {
  bindParameter("index", m_index, "0");
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Vandrel::onActivated(RTC::UniqueId) {
  FlyCapture2::Error error;
  FlyCapture2::BusManager busMgr;

  // A camera object left by a failed activation still holds its camera: let it go
  // first, or the camera could not be connected again.
  if (m_camera != nullptr) {
    if (m_camera->IsConnected()) m_camera->Disconnect();
    delete m_camera;
  }
  m_camera = new FlyCapture2::Camera();

  error = busMgr.GetCameraFromIndex(static_cast<unsigned int>(m_index), &m_guid);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "GetCameraFromIndex", error);

  error = m_camera->Connect(&m_guid);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "Connect", error);

  error = m_camera->GetCameraInfo(&m_cameraInfo);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "GetCameraInfo", error);

  error = m_camera->StartCapture(nullptr, nullptr);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "StartCapture", error);

  return RTC::RTC_OK;
}

RTC::ReturnCode_t Vandrel::onDeactivated(RTC::UniqueId) {
  FlyCapture2::Error error;
  if (m_camera != nullptr) {
    error = m_camera->StopCapture();
    if (error != FlyCapture2::PGRERROR_OK) {
      delete m_camera;
      m_camera = nullptr;
      return cameraFailure(log(), "StopCapture", error);
    }
  }
  if (m_camera != nullptr) {
    error = m_camera->Disconnect();
    if (error != FlyCapture2::PGRERROR_OK) {
      delete m_camera;
      m_camera = nullptr;
      return cameraFailure(log(), "Disconnect", error);
    }
  }
  delete m_camera;
  m_camera = nullptr;
  return RTC::RTC_OK;
}

RTC::ReturnCode_t Vandrel::onExecute(RTC::UniqueId) {
  FlyCapture2::Error error;

  error = m_camera->RetrieveBuffer(&m_rawImage);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "RetrieveBuffer", error);

  error = m_rawImage.Convert(FlyCapture2::PIXEL_FORMAT_RGB8, &m_convertedImage);
  if (error != FlyCapture2::PGRERROR_OK) return cameraFailure(log(), "converting the frame", error);

  const unsigned int rows = m_convertedImage.GetRows();
  const unsigned int cols = m_convertedImage.GetCols();
  // A frame without pixels cannot be published (there is no element 0 to fill).
  if (rows == 0 || cols == 0 || m_convertedImage.GetData() == nullptr) return RTC::RTC_ERROR;
  const int len = static_cast<int>(rows * cols * 3);
  const size_t rowBytes = static_cast<size_t>(cols) * 3;

  m_image.pixels.length(static_cast<CORBA::ULong>(len));
  std::memcpy(&m_image.pixels[0], m_convertedImage.GetData(), static_cast<size_t>(len));

  IplImage* frame =
      cvCreateImage(cvSize(static_cast<int>(cols), static_cast<int>(rows)), IPL_DEPTH_8U, 3);
  packedToImage(&m_image.pixels[0], rowBytes, frame);
  cvCvtColor(frame, frame, CV_RGB2BGR);
  imageToPacked(frame, rowBytes, &m_image.pixels[0]);
  cvReleaseImage(&frame);

  m_imageOut.write();
  return RTC::RTC_OK;
}

extern "C" void VandrelRegister(RTC::Manager* manager) {
  RTC::registerComponent<Vandrel>(manager, vandrel_spec);
}
