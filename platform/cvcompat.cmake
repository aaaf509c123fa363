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

# wendrik_cvwindows: the window calls of OpenCV's old C interface, all carried out on one GUI
# thread per process.  Shared, so that every component module of a process finds the same
# thread (cvcompat/GuiThread.h).
add_library(wendrik_cvwindows SHARED
  cvcompat/GuiThread.cpp
  cvcompat/LegacyWindows.cpp)
target_include_directories(wendrik_cvwindows PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
target_include_directories(wendrik_cvwindows SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik_cvwindows PUBLIC ${OpenCV_LIBS} Threads::Threads PRIVATE ${CMAKE_DL_LIBS})
wendrik_warnings(wendrik_cvwindows)
