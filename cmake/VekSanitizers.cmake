# VEK_SANITIZE=address|undefined|thread instruments everything built in this tree.
if(VEK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
elseif(VEK_SANITIZE STREQUAL "undefined")
  add_compile_options(-fsanitize=undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined)
elseif(VEK_SANITIZE STREQUAL "thread")
  # Boost.Asio uses fences that ThreadSanitizer cannot model; gcc warns about each one.
  add_compile_options(-fsanitize=thread -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT VEK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VEK_SANITIZE must be address, undefined or thread, not '${VEK_SANITIZE}'")
endif()
