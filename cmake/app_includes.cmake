# What each folder of the program may include from the library's internals (src/): the
# grid tools reach the engine through one narrow header, the other folders only the
# pieces named here. Nothing inside a folder includes the files at the top of the
# program (main.cpp and the dispatcher, commands.*): they include the folders, and what
# the folders share lives in common/. Outside map/, the map is its face, map/grid_map.h,
# and nothing else of the folder. Run as a script, it checks the program's sources
# against both rules and fails the build on any other include; a test's sources may
# include any.
#   cmake -DSOURCE_DIR=... -DSTAMP=... -P cmake/app_includes.cmake

# Folder of apps/geoidbatch, then the internal headers its files may include; "*" is
# every folder not named (and the files at the top).
set(GEOIDBATCH_APP_INTERNAL_HEADERS
  "grids:engine/grid_access.h"
  "map:engine/grid_access.h text/fixed_point.h io/install_layout.h io/platform.h"
  "convert:engine/grid_access.h"
  "models:engine/models.h"
  "grid_io:format/byte_order.h format/foreign_grids.h format/grid_format.h format/gtx_format.h io/platform.h"
  "common:engine/longitudes.h engine/opening_words.h io/path_list.h io/platform.h"
  "*:engine/longitudes.h io/path_list.h io/platform.h")

function(geoidbatch_allowed_internal_headers folder result)
  set(fallback "")
  foreach(rule ${GEOIDBATCH_APP_INTERNAL_HEADERS})
    string(REGEX REPLACE ":.*" "" name "${rule}")
    string(REGEX REPLACE "^[^:]*:" "" headers "${rule}")
    separate_arguments(headers)
    if(name STREQUAL folder)
      set(${result} ${headers} PARENT_SCOPE)
      return()
    elseif(name STREQUAL "*")
      set(fallback ${headers})
    endif()
  endforeach()
  set(${result} ${fallback} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  set(apps ${SOURCE_DIR}/apps/geoidbatch)
  file(GLOB_RECURSE sources ${apps}/*.cpp ${apps}/*.h)
  file(GLOB top_files RELATIVE ${apps} ${apps}/*.h ${apps}/*.cpp)
  set(faults "")
  foreach(source ${sources})
    file(RELATIVE_PATH relative ${apps} ${source})
    string(REGEX MATCH "^[^/]+/" folder "${relative}")
    string(REPLACE "/" "" folder "${folder}")
    geoidbatch_allowed_internal_headers("${folder}" allowed)
    if(folder)
      file(STRINGS ${source} local_includes REGEX "^#include \"")
      foreach(line ${local_includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        string(REGEX REPLACE "^(\\.\\./)+" "" header "${header}")
        if(header IN_LIST top_files)
          string(APPEND faults "\n  apps/geoidbatch/${relative} includes the top-level ${header}")
        endif()
        if(NOT folder STREQUAL "map" AND header MATCHES "^map/" AND NOT header STREQUAL "map/grid_map.h")
          string(APPEND faults "\n  apps/geoidbatch/${relative} includes ${header}, inside map/ (map/grid_map.h is its face)")
        endif()
      endforeach()
    endif()
    file(STRINGS ${source} includes REGEX "^#include \"(engine|format|io)/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      if(NOT header IN_LIST allowed)
        string(APPEND faults "\n  apps/geoidbatch/${relative} includes ${header}")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "headers the program may not include (cmake/app_includes.cmake says which):${faults}")
  endif()
  file(TOUCH ${STAMP})
endif()
