# Checks that every file of core/ includes only headers of its own folder and of the folders its
# layer may reach. Run by the build (core/CMakeLists.txt) with
#   CORE_DIR  the core/ folder
#   LAYERS    "name=reach1,reach2,..." for each layer, separated by semicolons
#   STAMP     the file written when every include is allowed
set(violations "")
foreach(entry IN LISTS LAYERS)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 layer)
  list(GET parts 1 reach_text)
  string(REPLACE "," ";" reach "${reach_text}")
  file(GLOB files ${CORE_DIR}/${layer}/*.h ${CORE_DIR}/${layer}/*.cc)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"core/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"core/([^/\"]+)/.*$" "\\1" target "${line}")
      if(NOT target IN_LIST reach)
        file(RELATIVE_PATH shown ${CORE_DIR}/.. ${file})
        string(STRIP "${line}" line)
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
