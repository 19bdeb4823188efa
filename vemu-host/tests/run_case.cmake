# Runs one case of cases.cmake: cmake -DCASE=name -DTOOL=... -DPLUGIN=...
# -DENGINE=... -DMISSING=... -DSYSTEM=... -DSUFFIX=... -DVERSION=...
# [-DEMULATOR=a|b|c] -P run_case.cmake, in the folder of the tool.
#
# In a case, @PLUGIN@, @ENGINE@ and @MISSING@ stand for the plugin, a library
# without the plugin's exports and a library that does not exist; @SYSTEM@
# for a system library's bare name, @SUFFIX@ for .so or .dll, @VERSION@ for
# the project's version and @CWD@ for the tool's folder as the tool writes it
# (Z:\... under Wine). STDOUT and STDERR must match exactly, STDOUT_STARTS and
# STDERR_STARTS must begin the stream, STDOUT_HAS and STDERR_HAS must be in
# it, STDOUT_MATCHES and STDERR_MATCHES are regular expressions that must
# match in it; a stream that the case names in none of these ways must stay empty,
# unless ANY_STDERR. COPY_PLUGIN_TO copies the plugin to a path first,
# EMPTY_LAST adds an empty argument after ARGS, STDOUT_TO sends stdout to a
# file, STDOUT_CLOSED gives the tool a stdout whose reader is gone (native),
# STDOUT_JSON checks that stdout parses as a JSON array of objects, MAX_LINE N
# that no line of stdout or stderr is longer than N characters, JUNIT FILE
# that the tool wrote FILE as JUnit XML whose totals (tests failures)
# are JUNIT_TOTALS and match its cases.
# PREPARE runs a program of the tool's folder first (under the emulator),
# MAKE_FIFO makes a FIFO. ONLY, UNSANITIZED and SANITIZED say where a case
# runs (case_filter.cmake). broken_row(FIXTURE [DEFINE D] ...) is a case
# named check_FIXTURE, as in CMakeLists.txt.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/case_filter.cmake)

# Text as lines for the failure report: whole, one per line, and ending in
# one newline whether or not the text does.
function(as_lines text variable)
    if(NOT text STREQUAL "" AND NOT text MATCHES "\n$")
        string(APPEND text "\n")
    endif()
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(check_stream stream actual exact starts has matches)
    set(found "${problems}")
    if(DEFINED ${matches} AND NOT actual MATCHES "${${matches}}")
        as_lines("${${matches}}" lines)
        string(APPEND found "${stream} does not match:\n${lines}")
    endif()
    set(problems "${found}" PARENT_SCOPE)
    if(DEFINED ${matches} AND NOT DEFINED ${has} AND NOT DEFINED ${starts})
        return()
    endif()
    if(DEFINED ${has})
        string(FIND "${actual}" "${${has}}" at)
        if(at EQUAL -1)
            as_lines("${${has}}" lines)
            set(problems "${found}${stream} does not hold:\n${lines}" PARENT_SCOPE)
        endif()
    elseif(DEFINED ${starts})
        string(FIND "${actual}" "${${starts}}" at)
        if(NOT at EQUAL 0)
            as_lines("${${starts}}" lines)
            set(problems "${found}${stream} does not begin with:\n${lines}" PARENT_SCOPE)
        endif()
    elseif(NOT actual STREQUAL "${${exact}}")
        as_lines("${${exact}}" lines)
        set(problems "${found}${stream} differs; expected:\n${lines}" PARENT_SCOPE)
    endif()
endfunction()

set(cwd "${CMAKE_CURRENT_BINARY_DIR}")
if(EMULATOR)
    string(REPLACE "/" "\\" cwd "Z:${cwd}")
endif()
function(substitute variable)
    set(text "${${variable}}")
    foreach(name PLUGIN ENGINE MISSING SYSTEM SUFFIX VERSION)
        string(REPLACE "@${name}@" "${${name}}" text "${text}")
    endforeach()
    string(REPLACE "@CWD@" "${cwd}" text "${text}")
    set(${variable} "${text}" PARENT_SCOPE)
endfunction()

function(vemu_host_case name)
    if(NOT name STREQUAL CASE)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 case "ANY_STDERR;EMPTY_LAST;UNSANITIZED;SANITIZED;STDOUT_JSON"
        "EXIT;STDOUT;STDERR;STDOUT_STARTS;STDERR_STARTS;STDOUT_HAS;STDERR_HAS;STDOUT_MATCHES;STDERR_MATCHES;COPY_PLUGIN_TO;STDOUT_TO;ONLY;MAKE_FIFO;STDOUT_CLOSED;MAX_LINE;JUNIT;JUNIT_TOTALS"
        "ARGS;PREPARE")
    set(platform native)
    if(SUFFIX STREQUAL ".dll")
        set(platform windows)
    endif()
    case_runs_here(runs ${platform} "${SANITIZED}" "${case_ONLY}" "${case_UNSANITIZED}" "${case_SANITIZED}")
    if(NOT runs)
        return()
    endif()
    if(DEFINED case_COPY_PLUGIN_TO)
        substitute(case_COPY_PLUGIN_TO)
        get_filename_component(folder "${case_COPY_PLUGIN_TO}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${PLUGIN}" "${case_COPY_PLUGIN_TO}")
    endif()
    set(emulator)
    if(EMULATOR)
        string(REPLACE "|" ";" emulator "${EMULATOR}")
    endif()
    if(DEFINED case_PREPARE)
        get_filename_component(folder "${TOOL}" DIRECTORY)
        list(TRANSFORM case_PREPARE PREPEND "${folder}/" AT 0)
        execute_process(COMMAND ${emulator} ${case_PREPARE} RESULT_VARIABLE prepared)
        if(NOT prepared EQUAL 0)
            message(FATAL_ERROR "${case_PREPARE} failed: ${prepared}")
        endif()
    endif()
    if(DEFINED case_MAKE_FIFO AND NOT EXISTS "${case_MAKE_FIFO}")
        execute_process(COMMAND mkfifo "${case_MAKE_FIFO}")
    endif()
    set(command ${emulator})
    if(case_STDOUT_CLOSED)
        # The pipe's read end is closed before the tool starts.
        list(APPEND command /usr/bin/python3 -c
            "import os,subprocess,sys\nr,w=os.pipe()\nos.close(r)\nsys.exit(subprocess.call(sys.argv[1:],stdout=w))")
    endif()
    list(APPEND command ${TOOL})
    foreach(argument IN LISTS case_ARGS)
        substitute(argument)
        list(APPEND command "${argument}")
    endforeach()
    foreach(expected IN ITEMS STDOUT STDERR STDOUT_STARTS STDERR_STARTS STDOUT_HAS STDERR_HAS STDOUT_MATCHES STDERR_MATCHES)
        if(DEFINED case_${expected})
            substitute(case_${expected})
        endif()
    endforeach()
    set(redirect OUTPUT_VARIABLE out)
    if(DEFINED case_STDOUT_TO)
        set(redirect OUTPUT_FILE ${case_STDOUT_TO})
    endif()
    if(case_EMPTY_LAST)
        execute_process(COMMAND ${command} "" RESULT_VARIABLE status ${redirect} ERROR_VARIABLE err)
    else()
        execute_process(COMMAND ${command} RESULT_VARIABLE status ${redirect} ERROR_VARIABLE err)
    endif()
    set(problems)
    if(NOT status STREQUAL case_EXIT)
        string(APPEND problems "exit status ${status}, expected ${case_EXIT}\n")
    endif()
    check_stream(stdout "${out}" case_STDOUT case_STDOUT_STARTS case_STDOUT_HAS case_STDOUT_MATCHES)
    if(NOT case_ANY_STDERR)
        check_stream(stderr "${err}" case_STDERR case_STDERR_STARTS case_STDERR_HAS case_STDERR_MATCHES)
    endif()
    if(case_STDOUT_JSON)
        # Strict JSON, by a parser that takes nothing else: an array of
        # objects whose values are texts.
        set(json "${CMAKE_CURRENT_BINARY_DIR}/check-fixtures/${name}.json")
        file(WRITE "${json}" "${out}")
        execute_process(COMMAND /usr/bin/python3 -c
            "import json,sys\nrows=json.load(open(sys.argv[1],encoding='utf-8'))\nassert isinstance(rows,list) and rows\nfor row in rows: assert isinstance(row,dict) and all(isinstance(v,str) for v in row.values()), row"
            "${json}" RESULT_VARIABLE parsed ERROR_VARIABLE why)
        if(NOT parsed EQUAL 0)
            string(APPEND problems "stdout is no JSON array of objects of texts:\n${why}")
        endif()
    endif()
    if(DEFINED case_JUNIT)
        execute_process(COMMAND /usr/bin/python3 -c
            "import sys,xml.etree.ElementTree as et\nroot=et.parse(sys.argv[1]).getroot()\nassert root.tag=='testsuites', root.tag\ncases=root.findall('testsuite/testcase')\nfound='%s %s' % (root.get('tests'),root.get('failures'))\nassert found==sys.argv[2], found\nassert int(root.get('tests'))==len(cases) and int(root.get('failures'))==len(root.findall('testsuite/testcase/failure'))"
            "${case_JUNIT}" "${case_JUNIT_TOTALS}" RESULT_VARIABLE parsed ERROR_VARIABLE why)
        if(NOT parsed EQUAL 0)
            string(APPEND problems "${case_JUNIT} is no JUnit XML of ${case_JUNIT_TOTALS}:\n${why}")
        endif()
    endif()
    if(DEFINED case_MAX_LINE)
        # Characters, as UTF-8 reads them; a list of lines would split at ';'.
        set(streams "${CMAKE_CURRENT_BINARY_DIR}/check-fixtures/${name}.lines")
        file(WRITE "${streams}" "${out}\n${err}")
        execute_process(COMMAND /usr/bin/python3 -c
            "import sys\nlines=open(sys.argv[1],encoding='utf-8',errors='replace').read().split('\\n')\nlong=[l for l in lines if len(l)>int(sys.argv[2])]\nsys.exit('%d characters: %s...' % (len(long[0]),long[0][:80]) if long else 0)"
            "${streams}" ${case_MAX_LINE} RESULT_VARIABLE short ERROR_VARIABLE why)
        if(NOT short EQUAL 0)
            string(APPEND problems "a line is longer than ${case_MAX_LINE} characters: ${why}")
        endif()
    endif()
    if(problems)
        # Unwrapped, so that each line stands whole, ready to copy into a case.
        list(JOIN command " " shown)
        as_lines("${out}" out_lines)
        as_lines("${err}" err_lines)
        message(NOTICE "${shown}\n${problems}--- stdout:\n${out_lines}--- stderr:\n${err_lines}---")
        message(FATAL_ERROR "case ${name} failed")
    endif()
endfunction()

function(broken_row fixture)
    cmake_parse_arguments(PARSE_ARGV 1 row "" "DEFINE" "")
    vemu_host_case(check_${fixture} ${row_UNPARSED_ARGUMENTS})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/cases.cmake)
