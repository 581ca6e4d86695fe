# SPDX-License-Identifier: MIT
# Compresses INPUT into OUTPUT as Debian wants manual pages: gzip -9, without the name and time stamp, so the same
# page gives the same bytes. cmake -DINPUT=... -DOUTPUT=... -P Gzip.cmake; a missing INPUT leaves OUTPUT absent.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${INPUT}")
    file(REMOVE "${OUTPUT}")
    return()
endif()
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9 -n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.part" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}.part")
    message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
