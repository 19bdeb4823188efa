# ctest starts the Windows build's Wine server as it reads the tests, before
# it lists a GoogleTest program (after a rebuild) or runs a test: a server
# that each program started would cost every test of a run seconds of
# Wine's start-up. The server ends by itself a minute after the last
# program, or stays when one already ran (tools/wine-run --start).
set(vemu_wine_server ${CMAKE_BINARY_DIR}/wine-server.cmake)
file(WRITE ${vemu_wine_server}
    "execute_process(COMMAND [==[${PROJECT_SOURCE_DIR}/tools/wine-run]==] --start [==[${CMAKE_BINARY_DIR}]==] 60)\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${vemu_wine_server})
