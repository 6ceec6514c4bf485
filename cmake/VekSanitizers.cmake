# VEK_SANITIZE instruments everything built in this tree: address, undefined or thread, or a
# comma-separated combination of address and undefined ("address,undefined", what CI runs).
if(NOT VEK_SANITIZE STREQUAL "")
  string(REPLACE "," ";" vek_sanitizers "${VEK_SANITIZE}")
  foreach(s IN LISTS vek_sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread)$")
      message(FATAL_ERROR
        "VEK_SANITIZE must be address, undefined, thread or address,undefined, not '${VEK_SANITIZE}'")
    endif()
  endforeach()
  list(LENGTH vek_sanitizers vek_sanitizer_count)
  if("thread" IN_LIST vek_sanitizers AND vek_sanitizer_count GREATER 1)
    message(FATAL_ERROR "VEK_SANITIZE: thread cannot be combined with another sanitizer")
  endif()
  add_compile_options(-fsanitize=${VEK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VEK_SANITIZE})
  if("undefined" IN_LIST vek_sanitizers)
    # Undefined behaviour fails the test that meets it instead of scrolling past.
    add_compile_options(-fno-sanitize-recover=all)
  endif()
  if("thread" IN_LIST vek_sanitizers)
    # Boost.Asio uses fences that ThreadSanitizer cannot model; gcc warns about each one.
    add_compile_options(-Wno-tsan)
  endif()
endif()
