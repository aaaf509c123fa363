# wendrik: the control tool (sources in ctl/, user documentation in ctl/TOOL.md).
# Everything but main() is a library of its own, so that tests can reach its pieces.

add_library(wendrik_ctl STATIC
  ctl/CommandLine.cpp
  ctl/Commands.cpp
  ctl/ComponentCommands.cpp
  ctl/ConnectionCommands.cpp
  ctl/ConnectionOptions.cpp
  ctl/Format.cpp
  ctl/ProbeCommands.cpp
  ctl/ProbeConnection.cpp
  ctl/RecordCommand.cpp
  ctl/RecordPicture.cpp
  ctl/RecordingFile.cpp
  ctl/RemoteComponent.cpp
  ctl/Session.cpp
  ctl/StatsCommand.cpp
  ctl/StopSignal.cpp
  ctl/Survey.cpp
  ctl/WebCommand.cpp
  ctl/web/Html.cpp
  ctl/web/ListenAddress.cpp
  ctl/web/PortWatch.cpp
  ctl/web/StreamHub.cpp
  ctl/web/WebServer.cpp)
target_include_directories(wendrik_ctl PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ctl)
target_include_directories(wendrik_ctl SYSTEM PUBLIC ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik_ctl PUBLIC wendrik_hosting ${OpenCV_LIBS}
                      PRIVATE PkgConfig::CPPHTTPLIB Threads::Threads)
wendrik_warnings(wendrik_ctl)

add_executable(wendrik ctl/main.cpp)
target_link_libraries(wendrik PRIVATE wendrik_ctl)
wendrik_warnings(wendrik)
