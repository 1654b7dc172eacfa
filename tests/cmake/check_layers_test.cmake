# Runs the layer check of the build (core/check_layers.cmake) over a tree of planted files and
# expects it to report each planted violation, every way of spelling an include that reaches a
# layer it may not (quoted, angled, relative, with "..", in a subfolder, through a macro), and
# nothing about the includes it allows. Run as
#   cmake -DCHECKER=core/check_layers.cmake -DWORK=<scratch folder> -P check_layers_test.cmake
set(tree "${WORK}/planted")
file(REMOVE_RECURSE "${tree}")
set(core "${tree}/core")

function(plant path text)
  file(WRITE "${core}/${path}" "${text}\n")
endfunction()

# Three layers: base reaches itself, log reaches base, anchor reaches log and base.
set(layers "base=base;log=log,base;anchor=anchor,log,base")
plant(base/b.h "#pragma once")
plant(log/l.h "#pragma once")
plant(log/sub/ls.h "#pragma once")
plant(anchor/a.h "#pragma once")

# Each planted violation: a file of base (or log) naming a layer above it.
set(violating
    base/quoted.cc "#include \"core/log/l.h\""
    base/angled.cc "#include <core/log/l.h>"
    base/relative.cc "#include \"../log/l.h\""
    base/through_dots.cc "#include \"core/base/../log/l.h\""
    base/spaced.cc "  #  include   \"core/log/l.h\""
    base/sub/deep.cc "#include \"core/log/l.h\""
    base/sub/deep_relative.h "#include \"../../log/sub/ls.h\""
    base/computed.cc "#define LOG_HEADER \"core/log/l.h\"\n#include LOG_HEADER"
    log/sideways.h "#include \"../anchor/a.h\""
    log/sub/upward_angled.cc "#include <core/anchor/a.h>")
# Allowed: the layer's own headers and the layers below it, however spelled; system headers.
set(allowed
    base/fine.cc "#include \"core/base/b.h\"\n#include \"b.h\"\n#include <vector>\n// #include \"core/log/l.h\""
    log/fine.cc "#include \"../base/b.h\"\n#include <core/base/b.h>\n#include \"sub/ls.h\""
    log/sub/fine.cc "#include \"../l.h\"\n#include \"ls.h\""
    anchor/sub/fine.cc "#include \"../../log/l.h\"\n#include <core/log/sub/ls.h>\n#include \"../a.h\"")

set(expected_files "")
foreach(list_name violating allowed)
  set(items ${${list_name}})
  list(LENGTH items n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET items ${i} path)
    list(GET items ${j} text)
    string(REPLACE "\\n" "\n" text "${text}")
    plant(${path} "${text}")
    if(list_name STREQUAL "violating")
      list(APPEND expected_files "core/${path}")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DCORE_DIR=${core} "-DLAYERS=${layers}" -DSTAMP=${WORK}/stamp -P ${CHECKER}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check passed a tree of planted violations:\n${report}")
endif()
set(problems "")
foreach(file IN LISTS expected_files)
  string(FIND "${report}" " ${file}: " at)
  if(at EQUAL -1)
    list(APPEND problems "not reported: ${file}")
  endif()
endforeach()
string(REGEX MATCHALL "\\((core/[a-z]+ may include only|an include must name)" reported "${report}")
list(LENGTH reported reported_count)
list(LENGTH expected_files expected_count)
if(NOT reported_count EQUAL expected_count)
  list(APPEND problems "${reported_count} violations reported, ${expected_count} planted")
endif()
foreach(fine base/fine.cc log/fine.cc log/sub/fine.cc anchor/sub/fine.cc)
  string(FIND "${report}" " core/${fine}:" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "an allowed include reported: ${fine}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}\nthe check said:\n${report}")
endif()

# With the violations gone, the same tree passes and the stamp is written.
set(items ${violating})
list(LENGTH items n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  list(GET items ${i} path)
  file(REMOVE "${core}/${path}")
endforeach()
file(REMOVE "${WORK}/stamp")
execute_process(COMMAND ${CMAKE_COMMAND} -DCORE_DIR=${core} "-DLAYERS=${layers}" -DSTAMP=${WORK}/stamp -P ${CHECKER}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT EXISTS "${WORK}/stamp")
  message(FATAL_ERROR "the layer check refused a tree of allowed includes:\n${out}${err}")
endif()
message(STATUS "the layer check reported all ${expected_count} planted violations and nothing else")
