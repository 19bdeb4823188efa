# Runs one of engine/README.md's example sessions and compares what it
# prints with the output that the README shows beside it.
#   cmake -DEXPECTED=FILE [-DSTATUS=N] -P readme_session.cmake -- PROGRAM ARGUMENTS...
# STATUS: the exit status the README gives it, 0 unless set.
set(command)
set(take OFF)
foreach(i RANGE ${CMAKE_ARGC})
    if(take)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
        set(take ON)
    endif()
endforeach()
execute_process(COMMAND ${command} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT DEFINED STATUS)
    set(STATUS 0)
endif()
if(NOT status EQUAL STATUS OR NOT output STREQUAL expected)
    message(FATAL_ERROR "exit status ${status}\n--- printed:\n${output}${errors}--- the README shows:\n${expected}")
endif()
