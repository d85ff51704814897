# Warnings for our own targets; library headers come in as system includes.
function(tovi_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(TOVI_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
