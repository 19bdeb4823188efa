# Runs the small host on a fixture: a harmed host is one that exits with a
# status other than 0 (or 2, its own failure to load the plugin) or ends by
# a signal or exception, as a crash does.
#   cmake -DEMULATOR=... -DHOST=... -DMODE=... -DPLUGIN=... -DHARMED=ON|OFF -P small_host_test.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${HOST} ${MODE} ${PLUGIN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE errors TIMEOUT 60)
# 2: the host could not start its work (no plugin, no PluginInfo).
if(result STREQUAL "2")
    message(FATAL_ERROR "the host could not load ${PLUGIN}: ${errors}")
elseif(HARMED AND result STREQUAL "0")
    message(FATAL_ERROR "the host went on unharmed: ${output}")
elseif(NOT HARMED AND NOT result STREQUAL "0")
    message(FATAL_ERROR "the host was harmed (${result}): ${output}")
endif()
message(STATUS "the host ${MODE}: ${result}: ${output}")
