# wendrik: the control tool (sources in ctl/, user documentation in ctl/TOOL.md).
add_executable(wendrik
  ctl/main.cpp
  ctl/CommandLine.cpp
  ctl/Commands.cpp
  ctl/ComponentCommands.cpp
  ctl/ConnectionCommands.cpp
  ctl/ConnectionOptions.cpp
  ctl/Format.cpp
  ctl/ProbeCommands.cpp
  ctl/ProbeConnection.cpp
  ctl/RemoteComponent.cpp
  ctl/Session.cpp
  ctl/StopSignal.cpp)
target_include_directories(wendrik SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(wendrik PRIVATE wendrik_hosting ${OpenCV_LIBS})
wendrik_warnings(wendrik)
