# The module boundaries, written down for the Style.ModuleBoundaries check
# (scripts/check_modules.py; the rule is in service/README.md).
#
# vek_private_headers(<target> <header>...): headers of <target>'s folder that only the module
# itself includes; another module (its tests included) that includes one fails the check.
function(vek_private_headers target)
  set_property(TARGET ${target} APPEND PROPERTY VEK_PRIVATE_HEADERS ${ARGN})
endfunction()

function(vek_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vek_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vek_write_module_graph(<file>): one block for each target of the build: its folder, type,
# direct links, links it passes on (PUBLIC/INTERFACE), the folders its users include and its
# private headers. Called once, after every folder has been added.
function(vek_write_module_graph file)
  vek_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(idirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(private ${t} VEK_PRIVATE_HEADERS)
    foreach(v links ilinks idirs private)
      if(NOT ${v})
        set(${v} "")
      endif()
      string(REPLACE "\n" " " ${v} "${${v}}")
    endforeach()
    string(APPEND text "target\t${t}\ntype\t${type}\ndir\t${dir}\nlinks\t${links}\n"
           "public\t${ilinks}\nincludes\t${idirs}\nprivate\t${private}\n\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
