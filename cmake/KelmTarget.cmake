# Per-target build settings shared by every KELM library, executable and test.
#
# Floating-point results must not depend on the machine: no fused multiply-add contraction,
# no fast-math, no host-specific instruction sets.

option(KELM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(KELM_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
set(KELM_FP_FLAGS -ffp-contract=off -fno-fast-math)

function(kelm_configure_target target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${KELM_WARNINGS} ${KELM_FP_FLAGS})
  if(KELM_SANITIZE)
    target_compile_options(${target} PUBLIC
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_definitions(${target} PUBLIC _GLIBCXX_ASSERTIONS KELM_CHECKED)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  target_compile_definitions(${target} PUBLIC $<$<CONFIG:Debug>:KELM_CHECKED>)
endfunction()

# kelm_add_library(<folder> SOURCES ... DEPS ...): the static library kelm_<folder>.
function(kelm_add_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kelm_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(kelm_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kelm_${folder} PUBLIC ${ARG_DEPS})
  kelm_configure_target(kelm_${folder})
endfunction()

# kelm_add_test(<name> SOURCES ... DEPS ...): one GoogleTest executable registered with CTest.
function(kelm_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  kelm_configure_target(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
