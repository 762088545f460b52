# Runs the job of a scan folder (see CMakeLists.txt beside this script) under a range of limits
# on its address space, on one thread and on the other numbers of threads the folder lists, and
# checks that at every limit each run on several threads ends as the run on one thread at that
# limit does: the same exit status, report and console, byte for byte. The run on one thread
# must itself end as documented: exit status 0, or 1 with the memory message in the report.
# Usage: cmake -DKELM=<program> -DCASE=<scan folder> -DWORK=<scratch folder> -P scan_case.cmake
cmake_policy(VERSION 3.25)
foreach(var KELM CASE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "scan_case.cmake needs -D${var}=...")
  endif()
endforeach()

# The scan file: the limits in KiB (lowest, highest, step) on its first line, the numbers of
# threads besides one on its second.
file(STRINGS ${CASE}/scan lines)
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "scan ${CASE}: the scan file holds two lines")
endif()
list(GET lines 0 range)
list(GET lines 1 thread_counts)
string(STRIP "${range}" range)
string(STRIP "${thread_counts}" thread_counts)
if(NOT range MATCHES "^([0-9]+) ([0-9]+) ([1-9][0-9]*)$")
  message(FATAL_ERROR "scan ${CASE}: the first line holds the lowest limit, the highest and the step")
endif()
set(low ${CMAKE_MATCH_1})
set(high ${CMAKE_MATCH_2})
set(step ${CMAKE_MATCH_3})
separate_arguments(thread_counts UNIX_COMMAND "${thread_counts}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB inputs LIST_DIRECTORIES false ${CASE}/*)
foreach(item ${inputs})
  get_filename_component(leaf ${item} NAME)
  if(NOT leaf STREQUAL "scan")
    file(COPY ${item} DESTINATION ${WORK})
  endif()
endforeach()
unset(ENV{OMP_THREAD_LIMIT})
unset(ENV{OMP_DYNAMIC})

# Runs the job on `threads` threads under `limit`; the status in `status_var`, the report and the
# console in the files <name>.out and <name>.console of the scratch folder.
function(run_job threads limit name status_var)
  file(REMOVE ${WORK}/out.txt)
  set(ENV{OMP_NUM_THREADS} ${threads})
  execute_process(COMMAND sh -c "ulimit -v ${limit} && exec \"$0\" \"$@\"" ${KELM} -n job.cmd
                          out.txt
                  WORKING_DIRECTORY ${WORK}
                  INPUT_FILE /dev/null
                  OUTPUT_FILE ${WORK}/${name}.console
                  ERROR_QUIET
                  RESULT_VARIABLE status
                  TIMEOUT 120)
  if(EXISTS ${WORK}/out.txt)
    file(RENAME ${WORK}/out.txt ${WORK}/${name}.out)
  else()
    file(WRITE ${WORK}/${name}.out "(no report)")
  endif()
  set(${status_var} ${status} PARENT_SCOPE)
endfunction()

function(same_bytes first second result_var)
  file(READ ${first} a HEX)
  file(READ ${second} b HEX)
  if(a STREQUAL b)
    set(${result_var} TRUE PARENT_SCOPE)
  else()
    set(${result_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
set(one_passed 0)
foreach(limit RANGE ${low} ${high} ${step})
  run_job(1 ${limit} one one_status)
  if(one_status STREQUAL "0")
    math(EXPR one_passed "${one_passed} + 1")
  elseif(one_status STREQUAL "1")
    file(READ ${WORK}/one.out report)
    string(FIND "${report}" "* Error: Not enough memory for this problem!" at)
    if(at EQUAL -1)
      set(failures "${failures}\n  ${limit} KiB, one thread: exit status 1 without the memory message")
    endif()
  else()
    set(failures "${failures}\n  ${limit} KiB, one thread: exit status ${one_status}")
  endif()
  foreach(threads ${thread_counts})
    run_job(${threads} ${limit} many many_status)
    same_bytes(${WORK}/one.out ${WORK}/many.out same_report)
    same_bytes(${WORK}/one.console ${WORK}/many.console same_console)
    if(NOT many_status STREQUAL one_status)
      set(failures "${failures}\n  ${limit} KiB, ${threads} threads: exit status ${many_status}, on one thread ${one_status}")
    elseif(NOT same_report OR NOT same_console)
      set(failures "${failures}\n  ${limit} KiB, ${threads} threads: the report or the console differs from the one-thread run's")
    endif()
  endforeach()
endforeach()
if(one_passed EQUAL 0)
  set(failures "${failures}\n  the run on one thread passed at no limit")
endif()

if(failures)
  message(FATAL_ERROR "scan ${CASE} (scratch copy ${WORK}):${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
