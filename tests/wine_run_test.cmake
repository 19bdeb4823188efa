# tools/wine-run on programs that cannot start: the loader's silenced
# message is replaced by a line for each DLL that is missing, and a program
# that exits 53 itself gets none.
#   cmake -DWINE_RUN=... -DBUILD=... -DHOST=vemu-host.exe -DNEEDS_RUNTIME=DLL -DFOLDER=... -P wine_run_test.cmake
cmake_minimum_required(VERSION 3.22)
set(why "is not beside the program, in the current folder or in Wine's system folder")
set(cmd ${BUILD}/wine/drive_c/windows/system32/cmd.exe)
# name, the files beside the program (copied as: FROM>TO), program, arguments, status, stderr
set(cases
    "dvemu.dll missing" "" "vemu-host.exe" "info|x" 53
    "wine-run: ${FOLDER}/dvemu.dll missing/vemu-host.exe cannot start: dvemu.dll, which vemu-host.exe imports, ${why}\n"
    "a DLL missing behind the one beside it" "${NEEDS_RUNTIME}>dvemu.dll" "vemu-host.exe" "info|x" 53
    "wine-run: ${FOLDER}/a DLL missing behind the one beside it/vemu-host.exe cannot start: libgcc_s_dw2-1.dll, which dvemu.dll imports, ${why}\nwine-run: ${FOLDER}/a DLL missing behind the one beside it/vemu-host.exe cannot start: libstdc++-6.dll, which dvemu.dll imports, ${why}\n"
    "exits 53 itself" "" "${cmd}" "/c|exit 53" 53 "")
set(failures "")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 6)
    list(SUBLIST cases ${i} 6 row)
    list(GET row 0 name)
    list(GET row 1 beside)
    list(GET row 2 program)
    list(GET row 3 arguments)
    list(GET row 4 status_expected)
    list(GET row 5 stderr_expected)
    set(folder "${FOLDER}/${name}")
    file(REMOVE_RECURSE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
    if(program STREQUAL "vemu-host.exe")
        file(COPY_FILE ${HOST} "${folder}/vemu-host.exe")
        set(program "${folder}/vemu-host.exe")
    endif()
    if(beside)
        string(REPLACE ">" ";" copy "${beside}")
        list(GET copy 0 from)
        list(GET copy 1 to)
        file(COPY_FILE ${from} "${folder}/${to}")
    endif()
    string(REPLACE "|" ";" arguments "${arguments}")
    execute_process(COMMAND ${WINE_RUN} ${BUILD} ${program} ${arguments}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status STREQUAL status_expected OR NOT err STREQUAL stderr_expected OR NOT out STREQUAL "")
        string(APPEND failures "${name}: exit ${status}, expected ${status_expected}\n--- stdout:\n${out}--- stderr:\n${err}--- expected stderr:\n${stderr_expected}")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
