# Runs the small host over a fixture: cmake -DHOST=... -DPLUGIN=...
# -DACTION=... -DHARMED=0|1 [-DEMULATOR=...] -P run_unload_host.cmake.
# HARMED: the host must crash (any ending but status 0 with its last line
# printed: under Wine a crash can end with status 0), else go on.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${HOST} ${PLUGIN} ${ACTION} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_QUIET TIMEOUT 60)
set(went_on OFF)
if("${status}" STREQUAL "0" AND output STREQUAL "the host went on after ${ACTION}\n")
    set(went_on ON)
endif()
if(HARMED AND went_on)
    message(FATAL_ERROR "the host went on unharmed after ${ACTION}")
elseif(NOT HARMED AND NOT went_on)
    message(FATAL_ERROR "the host ended with ${status} after ${ACTION}: ${output}")
endif()
