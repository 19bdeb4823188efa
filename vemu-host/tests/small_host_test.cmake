# Runs the small host on a fixture: a harmed host is one that exits with a
# status other than 0 (or 2, its own failure to load the plugin), ends by a
# signal or exception, as a crash does, or never prints the line of its
# work done (under Wine a crash can end with status 0).
#   cmake -DEMULATOR=... -DHOST=... -DMODE=... -DPLUGIN=... -DHARMED=ON|OFF -P small_host_test.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} ${MODE} ${PLUGIN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 60)
# 2: the host could not start its work (no plugin, no PluginInfo).
if(result STREQUAL "2")
    message(FATAL_ERROR "the host could not load ${PLUGIN}: ${errors}")
endif()
set(done OFF)
if(result STREQUAL "0" AND output MATCHES "^the (host|call|engine)[^\n]*\n$")
    set(done ON)
endif()
if(HARMED AND done)
    message(FATAL_ERROR "the host went on unharmed: ${output}")
elseif(NOT HARMED AND NOT done)
    message(FATAL_ERROR "the host was harmed (${result}): ${output}")
endif()
message(STATUS "the host ${MODE}: ${result}: ${output}")
