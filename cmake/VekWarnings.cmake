# Our own code builds with every common warning as an error; third-party headers are system
# headers and stay quiet.
function(vek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
endfunction()
