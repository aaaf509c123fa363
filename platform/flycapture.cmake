# wendrik_flycapture: the industrial-camera SDK interface (namespace FlyCapture2).
#
# By default our own implementation with two camera buses (see flycapture/GENICAM_BUS.md):
# GigE Vision and USB3 Vision cameras through Aravis (found with pkg-config as
# aravis-0.8; Debian package libaravis-dev), and an emulated bus of virtual cameras
# described by process settings (flycapture/EMULATED_BUS.md).  Without Aravis only the
# emulated bus is built.  With -DWENDRIK_USE_VENDOR_SDK=ON the target instead points at
# the camera maker's installed SDK (header FlyCapture2.h, library flycapture); set
# FLYCAPTURE2_ROOT when it lives outside the standard paths.  That path is untested here:
# no maker's SDK is installed on the build machines, and our buses, their test hooks
# (FlyCapture2Emulation.h) and their tests do not exist then.
option(WENDRIK_USE_VENDOR_SDK "Use the camera maker's installed SDK instead of our camera buses (untested)" OFF)
option(WENDRIK_GENICAM "Build the GigE Vision / USB3 Vision camera bus when Aravis is installed" ON)

if(WENDRIK_USE_VENDOR_SDK)
  find_path(FLYCAPTURE2_INCLUDE_DIR FlyCapture2.h
    HINTS ${FLYCAPTURE2_ROOT} ENV FLYCAPTURE2_ROOT
    PATH_SUFFIXES include include/flycapture flycapture)
  find_library(FLYCAPTURE2_LIBRARY flycapture
    HINTS ${FLYCAPTURE2_ROOT} ENV FLYCAPTURE2_ROOT
    PATH_SUFFIXES lib lib64)
  if(NOT FLYCAPTURE2_INCLUDE_DIR OR NOT FLYCAPTURE2_LIBRARY)
    message(FATAL_ERROR
      "WENDRIK_USE_VENDOR_SDK is ON but the camera maker's SDK was not found "
      "(header FlyCapture2.h: ${FLYCAPTURE2_INCLUDE_DIR}; library flycapture: ${FLYCAPTURE2_LIBRARY}). "
      "Install the SDK, point -DFLYCAPTURE2_ROOT=<its folder> at it, or configure with "
      "-DWENDRIK_USE_VENDOR_SDK=OFF to use the emulated camera bus.")
  endif()
  add_library(wendrik_flycapture INTERFACE)
  target_include_directories(wendrik_flycapture SYSTEM INTERFACE ${FLYCAPTURE2_INCLUDE_DIR})
  target_link_libraries(wendrik_flycapture INTERFACE ${FLYCAPTURE2_LIBRARY})
else()
  set(WENDRIK_HAVE_ARAVIS OFF)
  if(WENDRIK_GENICAM)
    pkg_check_modules(ARAVIS QUIET IMPORTED_TARGET GLOBAL aravis-0.8)
    if(ARAVIS_FOUND)
      set(WENDRIK_HAVE_ARAVIS ON)
    else()
      message(NOTICE "-- flycapture: Aravis (pkg-config aravis-0.8) not found, so Vandrel gets only the emulated camera bus; for GigE Vision and USB3 Vision cameras install libaravis-dev (scripts/install-deps.sh) and configure again")
    endif()
  endif()
  # Whether the genicam bus is built: the tests against the camera simulator need it.
  set(WENDRIK_HAVE_ARAVIS ${WENDRIK_HAVE_ARAVIS} PARENT_SCOPE)

  add_library(wendrik_flycapture STATIC
    flycapture/src/Types.cpp
    flycapture/src/Image.cpp
    flycapture/src/Report.cpp
    flycapture/src/SettingKeys.cpp
    flycapture/src/BusChoice.cpp
    flycapture/src/genicam/CameraSettings.cpp
    flycapture/src/BusManager.cpp
    flycapture/src/Camera.cpp
    flycapture/src/emulated/BusConfig.cpp
    flycapture/src/emulated/Bus.cpp
    flycapture/src/emulated/FrameSource.cpp
    flycapture/src/emulated/EmulatedBus.cpp
    flycapture/src/emulated/EmulatedCamera.cpp)
  target_include_directories(wendrik_flycapture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/flycapture/include)
  target_include_directories(wendrik_flycapture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/flycapture/src)
  target_include_directories(wendrik_flycapture SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(wendrik_flycapture
    PUBLIC ${OpenCV_LIBS}
    PRIVATE wendrik_platform_os wendrik_testpattern Threads::Threads)
  if(WENDRIK_HAVE_ARAVIS)
    target_sources(wendrik_flycapture PRIVATE
      flycapture/src/genicam/Aravis.cpp
      flycapture/src/genicam/PixelFormats.cpp
      flycapture/src/genicam/Discovery.cpp
      flycapture/src/genicam/Features.cpp
      flycapture/src/genicam/Network.cpp
      flycapture/src/genicam/Release.cpp
      flycapture/src/genicam/GenicamCamera.cpp
      flycapture/src/genicam/GenicamBus.cpp)
    target_compile_definitions(wendrik_flycapture PRIVATE WENDRIK_HAVE_ARAVIS)
    target_link_libraries(wendrik_flycapture PRIVATE PkgConfig::ARAVIS)
  endif()
  wendrik_warnings(wendrik_flycapture)
endif()
