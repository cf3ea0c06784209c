# SPDX-FileCopyrightText: 2026 The bucketmap authors
# SPDX-License-Identifier: MIT
# Runs PROGRAM with ARGS ('|'-separated), through EMULATOR (a '|'-separated
# command, empty for a native build), and checks what it did:
#   EXPECT_EXIT    the exit status
#   EXPECT_STDOUT  a file the standard output must equal; @TEXT@ in it stands for TEXT
#   EXPECT_STDOUT_MATCHES  a regular expression the standard output must match
#   EXPECT_STDERR  a regular expression the standard error must match (else it must be empty)
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${PROGRAM}" ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")

if(NOT status STREQUAL EXPECT_EXIT)
  message(FATAL_ERROR "exit status ${status}, expected ${EXPECT_EXIT}")
endif()
if(DEFINED EXPECT_STDOUT)
  file(READ "${EXPECT_STDOUT}" expected)
  string(REPLACE "@TEXT@" "${TEXT}" expected "${expected}")
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs from ${EXPECT_STDOUT}; expected:\n${expected}")
  endif()
endif()
if(DEFINED EXPECT_STDOUT_MATCHES AND NOT out MATCHES "${EXPECT_STDOUT_MATCHES}")
  message(FATAL_ERROR "standard output does not match: ${EXPECT_STDOUT_MATCHES}")
endif()
if(DEFINED EXPECT_STDERR)
  if(NOT err MATCHES "${EXPECT_STDERR}")
    message(FATAL_ERROR "standard error does not match: ${EXPECT_STDERR}")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected standard error output")
endif()
