# vek_install_library(<name> VERSION <x.y.z> SHARED <target> STATIC <target> HEADERS <file>...
#                     DESCRIPTION <text> [LANGUAGE c|c++] [EXPORTS_MARKED]
#                     [PC_REQUIRES_PRIVATE <module>...] [PC_LIBS_PRIVATE <flag>...]
#                     [FIND_DEPENDENCIES <package>...] [RUNTIME_DEPENDS <debian package>...]
#                     [DEV_DEPENDS <debian package>...])
#
# Installs one client library the way a developer on Debian expects it, in two components that
# become two packages:
#   lib<name><major>   the shared library lib<name>.so.<major> (SONAME lib<name>.so.<major>)
#   lib<name>-dev      the headers, lib<name>.so, lib<name>.a, <name>.pc and the CMake package
#                      (find_package(<name>) gives <name>::<name>, the shared library, and
#                      <name>::<name>_static; FIND_DEPENDENCIES are found by the package itself)
# The shared library is built from the same objects as the archive, with hidden visibility: only
# what the public headers declare is exported, which the test <name>_exported_symbols checks by
# comparing the library's dynamic symbols with the declarations of HEADERS read as LANGUAGE (C by
# default). EXPORTS_MARKED: the header marks each export with a default-visibility attribute, and
# only the declarations so marked count (C++ headers with inline helpers).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEK_INSTALL_LIBRARY_DIR ${CMAKE_CURRENT_LIST_DIR})

# Objects that go into a shared library export only what their declarations mark as default.
function(vek_hidden_visibility)
  set_target_properties(${ARGN} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(vek_install_library name)
  cmake_parse_arguments(L "EXPORTS_MARKED" "VERSION;SHARED;STATIC;DESCRIPTION;LANGUAGE"
    "HEADERS;PC_REQUIRES_PRIVATE;PC_LIBS_PRIVATE;FIND_DEPENDENCIES;RUNTIME_DEPENDS;DEV_DEPENDS" ${ARGN})
  string(REGEX MATCH "^[0-9]+" major "${L_VERSION}")
  set(runtime lib${name}${major})
  set(dev lib${name}-dev)

  set_target_properties(${L_SHARED} PROPERTIES
    OUTPUT_NAME ${name} EXPORT_NAME ${name} VERSION ${L_VERSION} SOVERSION ${major}
    LINKER_LANGUAGE CXX)
  set_target_properties(${L_STATIC} PROPERTIES EXPORT_NAME ${name}_static)
  # The archives are C++ inside: a program linked by the C compiler (a C-only project) needs the
  # C++ runtime named, which the C++ compiler's link adds by itself.
  target_link_libraries(${L_STATIC} INTERFACE "$<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>")
  # The archive keeps its target's own name unless told: lib<name>.a beside lib<name>.so.
  get_target_property(static_output ${L_STATIC} OUTPUT_NAME)
  if(NOT static_output)
    set_target_properties(${L_STATIC} PROPERTIES OUTPUT_NAME ${name})
  endif()
  if(VEK_SANITIZE STREQUAL "" AND NOT VEK_FUZZ)
    # Every symbol the library needs must come from itself or a library it names.
    target_link_options(${L_SHARED} PRIVATE -Wl,--no-undefined)
  endif()

  install(TARGETS ${L_SHARED} ${L_STATIC} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime} NAMELINK_COMPONENT ${dev}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${dev}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/callbot)
  # The headers in a folder of the project's own: generic names (lvcsr_sock_head.h) stay apart
  # from the system's.
  install(FILES ${L_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/callbot COMPONENT ${dev})
  # A package carries no debugging data (and with it no path of the machine that built it):
  # `cmake --install --strip` and CPack strip programs and shared libraries; the archive too.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${L_STATIC}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${dev})

  # pkg-config: the prefix is found from the .pc file's own place, so an install under any
  # --prefix works without editing.
  file(RELATIVE_PATH PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  list(JOIN L_PC_REQUIRES_PRIVATE ", " PC_REQUIRES_PRIVATE)
  list(JOIN L_PC_LIBS_PRIVATE " " PC_LIBS_PRIVATE)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${L_DESCRIPTION}")
  set(PC_VERSION ${L_VERSION})
  configure_file(${VEK_INSTALL_LIBRARY_DIR}/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${dev})

  # CMake package.
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(CONFIG_NAME ${name})
  set(CONFIG_DEPENDENCIES "")
  foreach(dep IN LISTS L_FIND_DEPENDENCIES)
    string(APPEND CONFIG_DEPENDENCIES "find_dependency(${dep})\n")
  endforeach()
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${cmake_dir} COMPONENT ${dev})
  configure_package_config_file(${VEK_INSTALL_LIBRARY_DIR}/libraryConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${L_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    DESTINATION ${cmake_dir} COMPONENT ${dev})

  # What the packaging needs to describe the two packages.
  set_property(GLOBAL APPEND PROPERTY VEK_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY VEK_LIBRARY_${name}_MAJOR ${major})
  set_property(GLOBAL PROPERTY VEK_LIBRARY_${name}_DESCRIPTION "${L_DESCRIPTION}")
  set_property(GLOBAL PROPERTY VEK_LIBRARY_${name}_RUNTIME_DEPENDS "${L_RUNTIME_DEPENDS}")
  set_property(GLOBAL PROPERTY VEK_LIBRARY_${name}_DEV_DEPENDS "${L_DEV_DEPENDS}")
  set_property(GLOBAL PROPERTY VEK_LIBRARY_${name}_SHARED ${L_SHARED})

  if(VEK_TESTS)
    set(headers "")
    foreach(h IN LISTS L_HEADERS)
      list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${h})
    endforeach()
    set(options --language c)
    if(L_LANGUAGE)
      set(options --language ${L_LANGUAGE})
    endif()
    if(L_EXPORTS_MARKED)
      list(APPEND options --marked-only)
    endif()
    add_test(NAME ${name}_exported_symbols
      COMMAND python3 ${VEK_INSTALL_LIBRARY_DIR}/../packaging/tests/exported_symbols.py
        --library $<TARGET_FILE:${L_SHARED}> --compiler ${CMAKE_CXX_COMPILER} ${options}
        --include-dirs "$<TARGET_PROPERTY:${L_SHARED},INTERFACE_INCLUDE_DIRECTORIES>" ${headers})
  endif()
endfunction()
