# Manager, component base, execution context, ports, connectors and transport.
add_library(wendrik_framework SHARED
  rtc/ManagerSettings.cpp
  rtc/Manager.cpp
  rtc/RTObject_impl.cpp
  rtc/PeriodicExecutionContext.cpp
  rtc/SdoConfiguration.cpp
  rtc/CorbaUtil.cpp
  rtc/ConnectorSettings.cpp
  rtc/PortBase.cpp
  rtc/OutPortBase.cpp
  rtc/OutPortConnector.cpp
  rtc/InPortBase.cpp
  rtc/InPortConnector.cpp
  rtc/DataPortStatus.cpp)
target_include_directories(wendrik_framework PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(wendrik_framework PUBLIC wendrik_foundation wendrik_idl Threads::Threads ${CMAKE_DL_LIBS})
wendrik_warnings(wendrik_framework)
