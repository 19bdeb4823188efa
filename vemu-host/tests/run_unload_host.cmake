# Runs the small host over a fixture: cmake -DHOST=... -DPLUGIN=...
# -DACTION=... -DHARMED=0|1 [-DEMULATOR=...] -P run_unload_host.cmake.
# HARMED: the host must crash (any ending but status 0), else exit 0.
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${HOST} ${PLUGIN} ${ACTION} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET
    TIMEOUT 60)
if(HARMED AND "${status}" STREQUAL "0")
    message(FATAL_ERROR "the host went on unharmed after ${ACTION}")
elseif(NOT HARMED AND NOT "${status}" STREQUAL "0")
    message(FATAL_ERROR "the host ended with ${status} after ${ACTION}")
endif()
