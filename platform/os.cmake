add_library(wendrik_platform_os SHARED
  settings/Numbers.cpp
  settings/SettingsRegistry.cpp
  settings/ProcessSettings.cpp
  oslock/NamedMutex.cpp
  clock/WallClock.cpp)
# Its headers serve this tree only: the installed framework ships the library alone.
target_include_directories(wendrik_platform_os PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
target_link_libraries(wendrik_platform_os PUBLIC Threads::Threads)
wendrik_warnings(wendrik_platform_os)
