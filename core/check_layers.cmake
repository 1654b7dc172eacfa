# Checks that every file of core/ includes only headers of its own folder and of the folders its
# layer may reach. Run by the build (core/CMakeLists.txt) with
#   CORE_DIR  the core/ folder
#   LAYERS    "name=reach1,reach2,..." for each layer, separated by semicolons
#   STAMP     the file written when every include is allowed
#
# Every file under a layer's folder is checked, in subfolders too. An include is resolved as the
# compiler resolves it (a quoted one next to the including file first, then from the source root;
# an angled one from the source root), so "core/log/x.h", <core/log/x.h> and "../log/x.h" all name
# the log layer. An include whose target is not spelled out (a macro) is refused: it could name
# anything.
cmake_path(SET core NORMALIZE "${CORE_DIR}")
cmake_path(GET core PARENT_PATH root)
if(core MATCHES "/$")
  string(REGEX REPLACE "/$" "" core "${core}")
  cmake_path(GET core PARENT_PATH root)
endif()

# The layer a path inside core/ belongs to, or "" for a path outside core/.
function(layer_of path out)
  cmake_path(SET p NORMALIZE "${path}")
  string(LENGTH "${core}/" n)
  string(SUBSTRING "${p}/" 0 ${n} head)
  if(NOT head STREQUAL "${core}/")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${p}" ${n} -1 rest)
  string(REGEX REPLACE "/.*$" "" first "${rest}")
  if(first STREQUAL rest)
    set(first "core/ itself")  # a file directly in core/ is no layer's
  endif()
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(entry IN LISTS LAYERS)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 layer)
  list(GET parts 1 reach_text)
  string(REPLACE "," ";" reach "${reach_text}")
  file(GLOB_RECURSE files ${core}/${layer}/*.h ${core}/${layer}/*.hh ${core}/${layer}/*.hpp ${core}/${layer}/*.inc
       ${core}/${layer}/*.ipp ${core}/${layer}/*.cc ${core}/${layer}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include")
    cmake_path(GET file PARENT_PATH here)
    file(RELATIVE_PATH shown ${root} ${file})
    foreach(line IN LISTS includes)
      string(STRIP "${line}" line)
      set(target "")
      if(line MATCHES "^#[ \t]*include[ \t]*\"([^\"]*)\"")
        set(named "${CMAKE_MATCH_1}")
        cmake_path(SET beside NORMALIZE "${here}/${named}")
        cmake_path(SET from_root NORMALIZE "${root}/${named}")
        layer_of("${beside}" beside_layer)
        layer_of("${from_root}" root_layer)
        if(EXISTS "${beside}" OR (root_layer STREQUAL "" AND NOT beside_layer STREQUAL ""))
          set(target "${beside_layer}")
        else()
          set(target "${root_layer}")
        endif()
      elseif(line MATCHES "^#[ \t]*include[ \t]*<([^>]*)>")
        layer_of("${root}/${CMAKE_MATCH_1}" target)
      else()
        list(APPEND violations "${shown}: ${line} (an include must name its header, in quotes or angle brackets)")
        continue()
      endif()
      if(NOT target STREQUAL "" AND NOT target IN_LIST reach)
        list(APPEND violations "${shown}: ${line} (core/${layer} may include only: ${reach_text})")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes that run against the layers of core/:\n  ${text}")
endif()
file(WRITE ${STAMP} "")
