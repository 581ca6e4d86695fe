# SPDX-License-Identifier: MIT
# Writes the machine-readable Debian copyright file from LICENSE: cmake -DLICENSE=... -DOUTPUT=... -P Copyright.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${LICENSE}" lines)
list(FILTER lines INCLUDE REGEX "^Copyright ")
list(GET lines 0 holder)
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" holder "${holder}")
file(READ "${LICENSE}" text)
string(STRIP "${text}" text)
# The license text as a DEP-5 field body: every line indented by one space, empty lines as " .".
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Hearthmark
Source: ${HOMEPAGE}

Files: *
Copyright: ${holder}
License: MIT

License: MIT
 ${text}
")
file(WRITE "${OUTPUT}" "${copyright}")
