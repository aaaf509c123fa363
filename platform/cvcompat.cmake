# wendrik_testpattern: the synthetic camera picture shared by every emulated source.
add_library(wendrik_testpattern STATIC
  testpattern/TestPattern.cpp)
target_include_directories(wendrik_testpattern PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(wendrik_testpattern SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik_testpattern PUBLIC ${OpenCV_LIBS} wendrik_platform_os)
wendrik_warnings(wendrik_testpattern)
