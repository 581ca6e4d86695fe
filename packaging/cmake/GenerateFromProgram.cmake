# SPDX-License-Identifier: MIT
# Writes what a program prints to OUTPUT: cmake -DPROGRAM=... -DARGUMENTS="a;b" -DOUTPUT=... -P GenerateFromProgram.cmake
cmake_minimum_required(VERSION 3.25)
# Manual pages and shell completions come from the programs' own option tables, so they never drift from them.
# A program that cannot print it (an older build) leaves OUTPUT absent, with a warning; the package check reports
# the missing file.
set(ENV{QT_QPA_PLATFORM} offscreen)
# A program without the option may start as usual instead: the bound ends it.
execute_process(COMMAND "${PROGRAM}" ${ARGUMENTS} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status
                TIMEOUT 30)
if(NOT status EQUAL 0 OR text STREQUAL "")
    file(REMOVE "${OUTPUT}")
    string(REPLACE ";" " " shown "${ARGUMENTS}")
    message(WARNING "${PROGRAM} ${shown} printed nothing (exit ${status}): ${errors}\n${OUTPUT} is left out")
    return()
endif()
# Unchanged text keeps the file's time, so nothing that depends on it is redone.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
