# Runs one whole-run case (see CMakeLists.txt beside this script) in a scratch copy of its
# folder and compares what the run left with the case's expect.* files, byte for byte.
# Usage: cmake -DKELM=<program> -DCASE=<case folder> -DWORK=<scratch folder> -DROOT=<repository>
#        [-DTHREADS=<threads>] -P run_case.cmake
# THREADS (1 if not given) is the number of threads the program runs independent rotations on.
cmake_policy(VERSION 3.25)
foreach(var KELM CASE WORK ROOT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_case.cmake needs -D${var}=...")
  endif()
endforeach()

# The files of a case folder that say how to run it and what to expect, not inputs of the run
# (a path relative to the folder).
set(case_control "^(expect[.]|(args|stdin|inputs|limit|filesize|threads|links)$)")

file(REMOVE_RECURSE ${WORK} ${WORK}.out)
file(MAKE_DIRECTORY ${WORK} ${WORK}.out)
file(GLOB inputs LIST_DIRECTORIES true ${CASE}/*)
foreach(item ${inputs})
  get_filename_component(leaf ${item} NAME)
  if(NOT leaf MATCHES "${case_control}")
    file(COPY ${item} DESTINATION ${WORK})
  endif()
endforeach()
# Files of the repository itself (the examples of the manual), each copied to the same path
# below the scratch folder, so that the case runs them exactly as they are shipped.
if(EXISTS ${CASE}/inputs)
  file(STRINGS ${CASE}/inputs shipped)
  foreach(rel IN LISTS shipped)
    string(REGEX REPLACE "\r$" "" rel "${rel}")
    if(NOT EXISTS ${ROOT}/${rel})
      message(FATAL_ERROR "case ${CASE}: the shipped input ${rel} is missing")
    endif()
    get_filename_component(folder ${rel} DIRECTORY)
    file(COPY ${ROOT}/${rel} DESTINATION ${WORK}/${folder})
  endforeach()
endif()

# Hard links, which a folder of the repository cannot hold: each line of the links file names a
# file of the scratch folder and the second name it is given there.
if(EXISTS ${CASE}/links)
  file(STRINGS ${CASE}/links links)
  foreach(line IN LISTS links)
    string(REGEX REPLACE "\r$" "" line "${line}")
    if(NOT line MATCHES "^([^ ]+) ([^ ]+)$")
      message(FATAL_ERROR "case ${CASE}: a line of the links file holds two names: ${line}")
    endif()
    file(CREATE_LINK ${WORK}/${CMAKE_MATCH_1} ${WORK}/${CMAKE_MATCH_2} RESULT linked)
    if(NOT linked EQUAL 0)
      message(FATAL_ERROR "case ${CASE}: cannot link ${CMAKE_MATCH_2} to ${CMAKE_MATCH_1}: ${linked}")
    endif()
  endforeach()
endif()

set(args "")
file(STRINGS ${CASE}/args lines)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "\r$" "" line "${line}")
  list(APPEND args "${line}")
endforeach()

# The program takes its number of threads from OMP_NUM_THREADS. It is set in this script's own
# environment, which the run inherits and which ends with the script; the variables that could
# lower the number below the one asked for are removed, so that a case runs on THREADS threads
# whatever the environment of the caller.
if(NOT DEFINED THREADS)
  set(THREADS 1)
endif()
if(NOT THREADS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "run_case.cmake: THREADS must be a positive number, not ${THREADS}")
endif()
set(ENV{OMP_NUM_THREADS} ${THREADS})
unset(ENV{OMP_THREAD_LIMIT})
unset(ENV{OMP_DYNAMIC})

set(input /dev/null)
if(EXISTS ${CASE}/stdin)
  set(input ${CASE}/stdin)
endif()

# A case with a limit file runs under that limit on its address space (KiB, the shell's
# ulimit -v); one with a filesize file under that limit on the size of every file it writes, the
# console and standard error among them (512-byte blocks, as sh's ulimit -f counts them).
set(command ${KELM} ${args})
set(limits "")
foreach(control limit filesize)
  if(EXISTS ${CASE}/${control})
    file(STRINGS ${CASE}/${control} value LIMIT_COUNT 1)
    string(STRIP "${value}" value)
    if(NOT value MATCHES "^[0-9]+$")
      message(FATAL_ERROR "case ${CASE}: the ${control} file must hold a number")
    endif()
    if(control STREQUAL "limit")
      string(APPEND limits "ulimit -v ${value} && ")
    else()
      string(APPEND limits "ulimit -f ${value} && ")
    endif()
  endif()
endforeach()
if(NOT limits STREQUAL "")
  set(command sh -c "${limits}exec \"$0\" \"$@\"" ${KELM} ${args})
endif()

execute_process(COMMAND ${command}
                WORKING_DIRECTORY ${WORK}
                INPUT_FILE ${input}
                OUTPUT_FILE ${WORK}.out/console
                ERROR_FILE ${WORK}.out/stderr
                RESULT_VARIABLE status
                TIMEOUT 120)

set(failures "")
find_program(DIFF diff)

function(compare expected actual what)
  if(NOT EXISTS ${actual} OR IS_DIRECTORY ${actual})
    set(failures "${failures}\n  ${what}: not written" PARENT_SCOPE)
    return()
  endif()
  # Compared inside this script, byte for byte (the sizes, then the bytes in hexadecimal): a
  # process per file would cost more than the run itself.
  file(SIZE ${expected} expected_size)
  file(SIZE ${actual} actual_size)
  set(differ TRUE)
  if(expected_size EQUAL actual_size)
    file(READ ${expected} expected_bytes HEX)
    file(READ ${actual} actual_bytes HEX)
    if(expected_bytes STREQUAL actual_bytes)
      set(differ FALSE)
    endif()
  endif()
  if(differ)
    set(failures "${failures}\n  ${what}: differs from ${expected}" PARENT_SCOPE)
    if(DIFF)
      execute_process(COMMAND ${DIFF} -u --text ${expected} ${actual})
    endif()
  endif()
endfunction()

file(READ ${CASE}/expect.status expected_status)
string(STRIP "${expected_status}" expected_status)
if(NOT "${status}" STREQUAL "${expected_status}")
  set(failures "${failures}\n  exit status: ${status}, expected ${expected_status}")
endif()

compare(${CASE}/expect.console ${WORK}.out/console "console")
if(EXISTS ${CASE}/expect.stderr)
  compare(${CASE}/expect.stderr ${WORK}.out/stderr "standard error")
endif()

file(GLOB_RECURSE expected_files RELATIVE ${CASE}/expect.files ${CASE}/expect.files/*)
foreach(rel ${expected_files})
  compare(${CASE}/expect.files/${rel} ${WORK}/${rel} "file ${rel}")
endforeach()

# Every input of the case, and every shipped file it runs, that expect.files does not name must
# be left exactly as it was.
file(GLOB_RECURSE case_files RELATIVE ${CASE} ${CASE}/*)
foreach(rel ${case_files})
  list(FIND expected_files "${rel}" listed)
  if(NOT rel MATCHES "${case_control}" AND listed EQUAL -1)
    compare(${CASE}/${rel} ${WORK}/${rel} "input ${rel}")
  endif()
endforeach()
if(EXISTS ${CASE}/inputs)
  foreach(rel IN LISTS shipped)
    string(REGEX REPLACE "\r$" "" rel "${rel}")
    list(FIND expected_files "${rel}" listed)
    if(listed EQUAL -1)
      compare(${ROOT}/${rel} ${WORK}/${rel} "input ${rel}")
    endif()
  endforeach()
endif()

if(EXISTS ${CASE}/expect.absent)
  file(STRINGS ${CASE}/expect.absent absent)
  foreach(rel IN LISTS absent)
    string(REGEX REPLACE "\r$" "" rel "${rel}")
    if(EXISTS ${WORK}/${rel})
      set(failures "${failures}\n  file ${rel}: must not exist")
    endif()
  endforeach()
endif()

# Standard error that the case does not compare (a sanitizer's report, say) is shown with the
# failures.
if(failures AND NOT EXISTS ${CASE}/expect.stderr AND EXISTS ${WORK}.out/stderr)
  file(READ ${WORK}.out/stderr err LIMIT 20000)
  if(NOT err STREQUAL "")
    message("standard error of the run:\n${err}")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "case ${CASE} (scratch copy ${WORK}):${failures}")
endif()
