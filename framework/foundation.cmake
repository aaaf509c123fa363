# tesk utilities, log streams with the log lock, the configuration administrator.
add_library(wendrik_foundation SHARED
  tesk/Properties.cpp
  tesk/TimeValue.cpp
  tesk/Sprintf.cpp
  rtc/LogStream.cpp
  rtc/ConfigAdmin.cpp)
target_include_directories(wendrik_foundation PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(wendrik_foundation PUBLIC wendrik_platform_os)
wendrik_warnings(wendrik_foundation)
