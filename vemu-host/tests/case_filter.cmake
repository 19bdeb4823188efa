# Where a case of cases.cmake runs, for CMakeLists.txt (which registers it)
# and run_case.cmake (which runs it): ONLY native or ONLY windows keeps it
# to one platform; UNSANITIZED keeps it from builds under a sanitizer,
# SANITIZED to them. platform is native or windows, sanitized ON or OFF.
function(case_runs_here result platform sanitized only unsanitized sanitized_only)
    set(runs TRUE)
    if((only AND NOT only STREQUAL platform) OR (unsanitized AND sanitized) OR (sanitized_only AND NOT sanitized))
        set(runs FALSE)
    endif()
    set(${result} ${runs} PARENT_SCOPE)
endfunction()
