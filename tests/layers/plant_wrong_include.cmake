# The layer check must fail on includes against the layering: each planted
# breach goes into a fresh copy of the driver, and the check run on that
# copy must fail naming it.
#   cmake -DDRIVER_DIR=<driver folder> -DWORK_DIR=<scratch folder> -P plant_wrong_include.cmake
set(check ${CMAKE_CURRENT_LIST_DIR}/../../cmake/check_driver_layers.cmake)
# FILE|INCLUDED|what the check must say
set(plants
  "SDCard_Sect.cpp|SDCard_File.h|SDCard_Sect.cpp (sector) includes SDCard_File.h (file handles), a layer above it"
  "SDCard_Cmd.h|SDCard_Sect.h|SDCard_Cmd.h (commands) includes SDCard_Sect.h (sector), a layer above it"
  "SDCard_FS.h|SDCard_Cmd.h|SDCard_FS.h (the interface) includes SDCard_Cmd.h"
  "SDCard_Fat.cpp|SDCard_Fat.cpp|SDCard_Fat.cpp includes SDCard_Fat.cpp, which is no layer's header")
foreach(plant IN LISTS plants)
  string(REPLACE "|" ";" fields "${plant}")
  list(GET fields 0 file)
  list(GET fields 1 included)
  list(GET fields 2 expected)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(COPY "${DRIVER_DIR}/" DESTINATION "${WORK_DIR}")
  file(APPEND "${WORK_DIR}/${file}" "#include \"${included}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDRIVER_DIR=${WORK_DIR} -P ${check}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${expected}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "the layer check let ${included} in ${file} pass (status ${status}):\n${out}${err}")
  endif()
endforeach()
# An application that includes a layer's header is caught too.
file(WRITE "${WORK_DIR}/app.cpp" "#include \"SDCard_FS.h\"\n#include \"SDCard_Sect.h\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DDRIVER_DIR=${DRIVER_DIR} -DAPPLICATIONS=${WORK_DIR}/app.cpp -P ${check}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the layer check let an application include SDCard_Sect.h:\n${out}${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "every planted include failed the layer check")
