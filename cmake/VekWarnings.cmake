# Our own code builds with every common warning as an error; third-party headers are system
# headers and stay quiet.
# g++ 12 at -O3 reports -Wrestrict on ordinary std::string concatenation inside libstdc++ (a known
# false positive of that compiler); it stays a warning there, so an optimised build does not fail.
function(vek_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
endfunction()
