# Runs the job of a scan folder (see CMakeLists.txt beside this script) under ranges of limits on
# its memory, on one thread and on the other numbers of threads the folder lists, and checks the
# promise of the manual's Threads section at every limit: a run that fits the limit on one thread
# ends on several exactly as on one (the same exit status, report and console, byte for byte); a
# run that fails for memory on one thread fails for memory on several too or, where the threads
# took and gave back memory in another order, ends as the run that fits does. The run on one
# thread must itself end as documented: exit status 0, or 1 with the memory message in the report.
# Usage: cmake -DKELM=<program> -DCASE=<scan folder> -DWORK=<scratch folder> -P scan_case.cmake
#
# The scan file, one setting a line:
#   limits -v|-d <lowest> <highest> <step>   a range of limits in KiB on the address space (the
#                                            shell's ulimit -v) or the data segment (ulimit -d);
#                                            one line or more
#   threads <n> ...                          the numbers of threads besides one
#   stack <KiB>                              optional: the stack size of every thread (ulimit -s)
cmake_policy(VERSION 3.25)
foreach(var KELM CASE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "scan_case.cmake needs -D${var}=...")
  endif()
endforeach()

file(STRINGS ${CASE}/scan lines)
set(ranges "")
set(thread_counts "")
set(stack "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^limits (-[vd]) ([0-9]+) ([0-9]+) ([1-9][0-9]*)$")
    list(APPEND ranges "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}:${CMAKE_MATCH_3}:${CMAKE_MATCH_4}")
  elseif(line MATCHES "^threads( [1-9][0-9]*)+$")
    string(REGEX REPLACE "^threads " "" counts "${line}")
    separate_arguments(thread_counts UNIX_COMMAND "${counts}")
  elseif(line MATCHES "^stack ([1-9][0-9]*)$")
    set(stack "ulimit -s ${CMAKE_MATCH_1} && ")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "scan ${CASE}: unknown line '${line}' in the scan file")
  endif()
endforeach()
if(ranges STREQUAL "" OR thread_counts STREQUAL "")
  message(FATAL_ERROR "scan ${CASE}: the scan file needs a limits line and a threads line")
endif()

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

# Runs the job on `threads` threads under the limit `kind` (-v or -d) of `limit` KiB; the status
# in `status_var`, the report and the console in the files <name>.out and <name>.console of the
# scratch folder.
function(run_job threads kind limit name status_var)
  file(REMOVE ${WORK}/out.txt)
  set(ENV{OMP_NUM_THREADS} ${threads})
  execute_process(COMMAND sh -c "${stack}ulimit ${kind} ${limit} && exec \"$0\" \"$@\"" ${KELM}
                          -n job.cmd out.txt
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

# Whether the runs <first> and <second> of the scratch folder wrote the same report and console.
function(same_run first second result_var)
  set(same TRUE)
  foreach(extension out console)
    file(READ ${WORK}/${first}.${extension} a HEX)
    file(READ ${WORK}/${second}.${extension} b HEX)
    if(NOT a STREQUAL b)
      set(same FALSE)
    endif()
  endforeach()
  set(${result_var} ${same} PARENT_SCOPE)
endfunction()

# A run <name> that ended with exit status 1 must show the memory message in its report:
# otherwise a failure is added for the run named `where`.
function(check_memory_ending name where)
  file(READ ${WORK}/${name}.out text)
  string(FIND "${text}" "* Error: Not enough memory for this problem!" at)
  if(at EQUAL -1)
    set(failures "${failures}\n  ${where}: exit status 1 without the memory message" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
set(have_success FALSE)  # success.out and success.console hold a successful one-thread run
set(pending "")          # runs on several threads that succeeded before any one-thread run did
foreach(range IN LISTS ranges)
  string(REPLACE ":" ";" range "${range}")
  list(GET range 0 kind)
  list(GET range 1 low)
  list(GET range 2 high)
  list(GET range 3 step)
  foreach(limit RANGE ${low} ${high} ${step})
    set(at "ulimit ${kind} ${limit}")
    run_job(1 ${kind} ${limit} one one_status)
    if(one_status STREQUAL "0")
      if(have_success)
        same_run(one success same)
        if(NOT same)
          set(failures "${failures}\n  ${at}, one thread: the report or the console differs from that of the one-thread run at another limit")
        endif()
      else()
        file(COPY_FILE ${WORK}/one.out ${WORK}/success.out)
        file(COPY_FILE ${WORK}/one.console ${WORK}/success.console)
        set(have_success TRUE)
      endif()
    elseif(one_status STREQUAL "1")
      check_memory_ending(one "${at}, one thread")
    else()
      set(failures "${failures}\n  ${at}, one thread: exit status ${one_status}")
    endif()
    foreach(threads ${thread_counts})
      run_job(${threads} ${kind} ${limit} many many_status)
      set(where "${at}, ${threads} threads")
      if(one_status STREQUAL "0")
        same_run(one many same)
        if(NOT many_status STREQUAL "0")
          set(failures "${failures}\n  ${where}: exit status ${many_status} where one thread succeeds")
        elseif(NOT same)
          set(failures "${failures}\n  ${where}: the report or the console differs from the one-thread run's")
        endif()
      elseif(many_status STREQUAL "1")
        check_memory_ending(many "${where}")
      elseif(many_status STREQUAL "0")
        # Compared with a successful one-thread run once there is one.
        set(name "pending_${kind}_${limit}_${threads}")
        file(RENAME ${WORK}/many.out ${WORK}/${name}.out)
        file(RENAME ${WORK}/many.console ${WORK}/${name}.console)
        list(APPEND pending "${name}")
      else()
        set(failures "${failures}\n  ${where}: exit status ${many_status}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT have_success)
  set(failures "${failures}\n  the run on one thread passed at no limit")
else()
  foreach(name IN LISTS pending)
    same_run(${name} success same)
    if(NOT same)
      set(failures "${failures}\n  ${name}: a successful run on several threads differs from the successful one-thread run")
    endif()
  endforeach()
endif()

if(failures)
  message(FATAL_ERROR "scan ${CASE} (scratch copy ${WORK}):${failures}")
endif()
file(REMOVE_RECURSE ${WORK})
