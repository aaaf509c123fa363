/*
 * While the object lives, the runtime's log stream writes into m_out; the destructor passes
 * nullptr to undo that.
 */
#include "harness/LogCapture.h"

#include "harness/Text.h"
#include "rtc/LogStream.h"

namespace wendrik::harness {

LogCapture::LogCapture() { RTC::LogStream::setDestinationStreamForTest(&m_out); }
LogCapture::~LogCapture() { RTC::LogStream::setDestinationStreamForTest(nullptr); }
std::vector<std::string> LogCapture::lines() const { return harness::lines(text()); }

}  // namespace wendrik::harness
