# Dependencies run one way: a part of the build includes no header of a
# folder above it. Reads the compiler's dependency files of the part's
# objects (the .d beside each object, written by the build) and fails on any
# header under one of the FORBIDDEN folders, or when there is no dependency
# file to read.
#   cmake -DSOURCE_ROOT=DIR -DPART=NAME -DFORBIDDEN=DIR|DIR|... -DOBJECTS=OBJ|OBJ|... -P includes_check.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  if(NOT EXISTS "${object}.d")
    message(FATAL_ERROR "no dependency file ${object}.d: build ${PART} first (a Makefile build keeps them)")
  endif()
  file(READ "${object}.d" deps)
  # Every path the dependency file names (a header, or a dependency file's own "target:").
  string(REGEX MATCHALL "[^ \t\r\n\\\\]+" paths "${deps}")
  foreach(path IN LISTS paths)
    get_filename_component(header "${path}" REALPATH)  # "tools/emu/../../platform/x.h" too
    if(header MATCHES "^${SOURCE_ROOT}/(${FORBIDDEN})/")
      get_filename_component(source "${object}" NAME_WE)
      list(APPEND found "${source}: ${header}")
    endif()
  endforeach()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " lines)
  string(REPLACE "|" ", " folders "${FORBIDDEN}")
  message(FATAL_ERROR "headers of ${folders} included by ${PART}:\n  ${lines}")
endif()
list(LENGTH objects count)
string(REPLACE "|" ", " folders "${FORBIDDEN}")
message(STATUS "${PART}: ${count} objects, no header of ${folders} among their includes")
