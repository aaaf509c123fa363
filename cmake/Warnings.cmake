# wendrik_warnings(target): the project's warning set, as errors when WENDRIK_WERROR is on.
function(wendrik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
  # clang (fuzz builds) has no -Wshadow=local; its -Wshadow is the nearest.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  else()
    target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local)
  endif()
  if(WENDRIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
