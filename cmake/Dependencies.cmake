# What the build needs from the system, looked for in one place.  A machine without
# some of it stops the configuration with one line that names the Debian packages
# that are missing and the command that installs them, rather than the first bare
# "package not found" error of whichever check happens to fail first.
#
# Every check is quiet; the REQUIRED forms further on then find what is here.

set(_wendrik_missing "")
macro(_wendrik_need found package)
  if(NOT ${found})
    list(APPEND _wendrik_missing ${package})
  endif()
endmacro()

find_package(PkgConfig QUIET)
_wendrik_need(PKG_CONFIG_FOUND pkg-config)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(OMNIORB QUIET IMPORTED_TARGET omniORB4 omniDynamic4 omnithread4)
  _wendrik_need(OMNIORB_FOUND libomniorb4-dev)
  # The control tool's web page.
  pkg_check_modules(CPPHTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  _wendrik_need(CPPHTTPLIB_FOUND libcpp-httplib-dev)
endif()
find_program(OMNIIDL omniidl)
_wendrik_need(OMNIIDL omniidl)
find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs videoio highgui)
_wendrik_need(OpenCV_FOUND libopencv-dev)
find_package(Threads QUIET)
_wendrik_need(Threads_FOUND build-essential)
if(WENDRIK_BUILD_TESTS)
  find_package(GTest QUIET)
  _wendrik_need(GTest_FOUND "libgtest-dev;libgmock-dev")
  find_package(Python3 QUIET COMPONENTS Interpreter)
  _wendrik_need(Python3_Interpreter_FOUND python3)
endif()
if(WENDRIK_BUILD_BENCH)
  find_package(benchmark QUIET)
  _wendrik_need(benchmark_FOUND libbenchmark-dev)
endif()

if(_wendrik_missing)
  list(REMOVE_DUPLICATES _wendrik_missing)
  list(JOIN _wendrik_missing " " _wendrik_missing_text)
  # Indented: CMake prints it as one line instead of wrapping it.
  message(FATAL_ERROR
    "  missing Debian packages: ${_wendrik_missing_text}; install them with "
    "scripts/install-deps.sh (or: apt-get install ${_wendrik_missing_text})")
endif()
