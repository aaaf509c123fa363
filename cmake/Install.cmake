# Installation: the framework's libraries and public headers with a CMake package
# (find_package(Wendrik)), so that a component outside this tree builds against
# them with wendrik_add_component, and the programs, the module host and the
# control tool.
#
#   cmake --install BUILD_DIR --prefix PREFIX
#   PREFIX/include/wendrik/{rtc,tesk,hosting}/...   public headers, generated IDL headers
#   PREFIX/lib/libwendrik_*.so, libwendrik_hosting.a
#   PREFIX/lib/cmake/Wendrik/                       WendrikConfig.cmake and its helpers
#   PREFIX/bin/                                     programs, wendrik-host, wendrik
#   PREFIX/lib/wendrik/                             the component modules
include(CMakePackageConfigHelpers)
set(WENDRIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Wendrik)

set(wendrik_exported platform_os idl foundation transport port runtime framework hosting)
set(wendrik_exported_targets)
foreach(piece IN LISTS wendrik_exported)
  set_target_properties(wendrik_${piece} PROPERTIES EXPORT_NAME ${piece})
  list(APPEND wendrik_exported_targets wendrik_${piece})
endforeach()
install(TARGETS ${wendrik_exported_targets}
        EXPORT WendrikTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrik
        FILES_MATCHING PATTERN "*.h")
install(FILES ${WENDRIK_IDL_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/wendrik)
install(EXPORT WendrikTargets NAMESPACE Wendrik:: DESTINATION ${WENDRIK_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/WendrikConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/WendrikConfig.cmake
                              INSTALL_DESTINATION ${WENDRIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/WendrikConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/WendrikConfig.cmake
              ${PROJECT_BINARY_DIR}/WendrikConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/WendrikComponent.cmake
              ${PROJECT_SOURCE_DIR}/hosting/component_main.cpp.in
        DESTINATION ${WENDRIK_INSTALL_CMAKEDIR})

install(TARGETS wendrik wendrik-host tobrisk-app keslow-app vandrel-app
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The one GUI thread of a process, shared by the programs and modules that show windows.
install(TARGETS wendrik_cvwindows LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tobrisk-module keslow-module vandrel-module
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wendrik)
