# wendrik_testpattern: the synthetic camera picture shared by every emulated source.
add_library(wendrik_testpattern STATIC
  testpattern/TestPattern.cpp)
target_include_directories(wendrik_testpattern PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(wendrik_testpattern SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik_testpattern PUBLIC ${OpenCV_LIBS} wendrik_platform_os)
wendrik_warnings(wendrik_testpattern)

# wendrik_cvcompat: the camera capture calls of OpenCV's old C interface, over
# cv::VideoCapture, with the test pattern and recordings as sources (cvcompat/SOURCES.md).
add_library(wendrik_cvcompat STATIC
  cvcompat/LegacyCapture.cpp
  cvcompat/FrameSources.cpp
  cvcompat/SourceConfig.cpp)
target_include_directories(wendrik_cvcompat PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(wendrik_cvcompat SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik_cvcompat PUBLIC ${OpenCV_LIBS} wendrik_platform_os
                      PRIVATE wendrik_testpattern)
wendrik_warnings(wendrik_cvcompat)
