/*
 * Implements the SDK's value types: Error keeps a type and its own copy of the description,
 * PGRGuid compares its four words, CameraInfo starts zeroed.
 */
#include "FlyCapture2.h"

#include <cstring>

namespace FlyCapture2 {

Error::Error() : m_type(PGRERROR_OK) {}

Error::Error(ErrorType type, const char* description)
    : m_type(type), m_description(description ? description : "") {}

ErrorType Error::GetType() const { return m_type; }
const char* Error::GetDescription() const { return m_description.c_str(); }
bool Error::operator==(const ErrorType& type) const { return m_type == type; }
bool Error::operator!=(const ErrorType& type) const { return m_type != type; }
// Two Errors compare equal by type alone; their descriptions do not take part.
bool Error::operator==(const Error& other) const { return m_type == other.m_type; }
bool Error::operator!=(const Error& other) const { return m_type != other.m_type; }

PGRGuid::PGRGuid() : value{0, 0, 0, 0} {}

bool PGRGuid::operator==(const PGRGuid& other) const {
  // Compares all four words byte by byte, so two guids are equal only when every word matches.
  return std::memcmp(value, other.value, sizeof value) == 0;
}
bool PGRGuid::operator!=(const PGRGuid& other) const { return !(*this == other); }

CameraInfo::CameraInfo()
    : serialNumber(0),
      isColorCamera(false),
      maximumWidth(0),
      maximumHeight(0),
      modelName{},
      vendorName{},
      sensorInfo{},
      sensorResolution{},
      firmwareVersion{} {}

}  // namespace FlyCapture2
