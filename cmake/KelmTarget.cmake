# Per-target build settings shared by every KELM library, executable and test.
#
# Floating-point results must not depend on the machine: no fused multiply-add contraction,
# no fast-math, no host-specific instruction sets. The vectoriser may use its full cost model:
# it only packs element-wise operations that round exactly as their scalar forms (floating-point
# sums are never reassociated without -fassociative-math), so results stay bit for bit the same.

option(KELM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The fuzzing build (clang): every target gets the fuzzer's coverage instrumentation and the
# sanitizers; fuzz/ then adds the libFuzzer targets.
option(KELM_FUZZ "Build for coverage-guided fuzzing with libFuzzer (clang)" OFF)
# ThreadSanitizer (clang): the program's code is instrumented, to find data races between the
# tasks that run side by side (platform/parallel.h).
option(KELM_TSAN "Build with ThreadSanitizer (clang)" OFF)
if(KELM_TSAN AND (KELM_SANITIZE OR KELM_FUZZ))
  message(FATAL_ERROR "KELM_TSAN cannot be combined with KELM_SANITIZE or KELM_FUZZ")
endif()

# The environment of every test in the sanitizer builds. A child forked from a test after
# OpenMP's runtime started (a death test's child) keeps the memory of the runtime's state, which
# the runtime's fork handler forgets, so that the leak check at the child's exit finds it
# unreachable: tests/lsan.supp leaves out the leak reports of memory allocated inside OpenMP's
# runtime, and only those.
set(KELM_TEST_ENVIRONMENT "")
if(KELM_SANITIZE OR KELM_FUZZ)
  list(APPEND KELM_TEST_ENVIRONMENT
       "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endif()
# The thread sanitizer stops at its first report. OpenMP's runtime, which only gives the number
# of threads, is not instrumented: tests/tsan.supp leaves out what is reported inside it, and
# the sanitizer is told to pass over modules that are not instrumented, which also keeps its
# start-up warning about them off the standard error that whole-run cases compare. The
# side-by-side tasks run on standard threads, whose start and join the sanitizer sees.
if(KELM_TSAN)
  list(APPEND KELM_TEST_ENVIRONMENT
       "TSAN_OPTIONS=halt_on_error=1:ignore_noninstrumented_modules=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
endif()

set(KELM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
# (-fvect-cost-model is GCC's; clang, used for the fuzzing build, has no such option.)
set(KELM_FP_FLAGS -ffp-contract=off -fno-fast-math
    $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>)

# kelm_configure_target(<target> [TEST]): with TEST the target's own sources (test code) are not
# instrumented by the sanitizers: the program's code is, in its libraries, and the checks of
# the standard library and of our matrix types stay on everywhere. Instrumenting the test
# framework's templates would double the sanitizer build's time without checking more of KELM.
function(kelm_configure_target target)
  cmake_parse_arguments(ARG "TEST" "" "" ${ARGN})
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${KELM_WARNINGS} ${KELM_FP_FLAGS})
  # KELM_SANITIZED tells tests that the address sanitizer is linked in, also into test code
  # that is not instrumented: it cannot run under a limit on the address space.
  if(KELM_SANITIZE OR KELM_FUZZ)
    target_compile_definitions(${target} PUBLIC _GLIBCXX_ASSERTIONS KELM_CHECKED KELM_SANITIZED)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  if(KELM_SANITIZE AND NOT ARG_TEST)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  endif()
  if(KELM_TSAN)
    target_link_options(${target} PUBLIC -fsanitize=thread)
    if(NOT ARG_TEST)
      target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    endif()
  endif()
  if(KELM_FUZZ)
    target_compile_options(${target} PUBLIC
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  endif()
  target_compile_definitions(${target} PUBLIC $<$<CONFIG:Debug>:KELM_CHECKED>)
endfunction()

# kelm_folder_library(<folder> DEPS ... [EXCLUDE regex]): the static library kelm_<folder> from
# every .cc file of the folder.
function(kelm_folder_library folder)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cc)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(kelm_${folder} STATIC ${sources})
  target_include_directories(kelm_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kelm_${folder} PUBLIC ${ARG_DEPS})
  kelm_configure_target(kelm_${folder})
endfunction()

# kelm_folder_tests(<folder> DEPS ...): one GoogleTest executable kelm_<folder>_tests from every
# *.cc file of tests/<folder>, with the shared test helpers, registered with CTest.
function(kelm_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cc)
  set(name kelm_${folder}_tests)
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main kelm_testsupport)
  kelm_configure_target(${name} TEST)
  # The test framework's header dominates the compile time of every test file: parse it once.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <string> <vector> <cmath>)
  kelm_register_gtest(${name})
endfunction()

# Registers a GoogleTest executable as one CTest test: the whole executable runs in one
# process (one start-up instead of one per case, which matters under the sanitizers), and
# death tests fork without re-executing the binary.
function(kelm_register_gtest name)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
                       ENVIRONMENT "GTEST_DEATH_TEST_STYLE=fast;${KELM_TEST_ENVIRONMENT}")
endfunction()
