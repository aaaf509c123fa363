# wendrik_warnings(target): the project's warning set, as errors when WENDRIK_WERROR is on.
function(wendrik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
  if(WENDRIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
