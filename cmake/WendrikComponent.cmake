# wendrik_add_component(NAME name COMPONENT Component SOURCES ... [LIBS ...])
#
# Builds <name>-module (a shared library with the component and its
# <Component>Register, for wendrik-host) and <name>-app (a program that starts
# the manager and creates one <Component>) from the same sources.  Used by this
# tree and, through find_package(Wendrik), by components built outside it;
# WENDRIK_COMPONENT_MAIN_IN names the program entry's template.
function(wendrik_add_component)
  cmake_parse_arguments(ARG "" "NAME;COMPONENT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_COMPONENT OR NOT ARG_SOURCES)
    message(FATAL_ERROR "wendrik_add_component: give NAME, COMPONENT and SOURCES")
  endif()
  add_library(${ARG_NAME}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME}_objects PUBLIC Wendrik::hosting ${ARG_LIBS})
  target_include_directories(${ARG_NAME}_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # The same objects go into the module, a shared library.
  set_target_properties(${ARG_NAME}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)

  add_library(${ARG_NAME}-module SHARED $<TARGET_OBJECTS:${ARG_NAME}_objects>)
  target_link_libraries(${ARG_NAME}-module PRIVATE ${ARG_NAME}_objects)
  set_target_properties(${ARG_NAME}-module PROPERTIES PREFIX "")

  set(main ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_main.cpp)
  set(COMPONENT ${ARG_COMPONENT})
  configure_file(${WENDRIK_COMPONENT_MAIN_IN} ${main} @ONLY)
  add_executable(${ARG_NAME}-app ${main} $<TARGET_OBJECTS:${ARG_NAME}_objects>)
  target_link_libraries(${ARG_NAME}-app PRIVATE ${ARG_NAME}_objects)
  # This tree's warning set; a component built outside it keeps its own.
  if(COMMAND wendrik_warnings)
    wendrik_warnings(${ARG_NAME}_objects)
    wendrik_warnings(${ARG_NAME}-app)
  endif()
endfunction()
