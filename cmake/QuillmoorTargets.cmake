# Helpers that give every target of the project the same flags, the shared
# precompiled header, and the same shape for libraries, programs, tests and benchmarks.

set(QUILLMOOR_COMPILE_OPTIONS -Wall -Wextra -fno-omit-frame-pointer)

# The precompiled header is built once here and reused by every target.
add_library(quillmoor_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch.cpp)
target_link_libraries(quillmoor_pch PUBLIC quillmoor_juce)
target_compile_options(quillmoor_pch PRIVATE ${QUILLMOOR_COMPILE_OPTIONS})
target_precompile_headers(quillmoor_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/QuillmoorPch.h)

function(quillmoor_configure_target target)
  target_compile_options(${target} PRIVATE ${QUILLMOOR_COMPILE_OPTIONS})
  target_link_libraries(${target} PRIVATE quillmoor_juce)
  target_precompile_headers(${target} REUSE_FROM quillmoor_pch)
endfunction()

# quillmoor_add_library(qm_name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one folder; its headers are included as "folder/Header.h".
function(quillmoor_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC quillmoor_juce ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  quillmoor_configure_target(${name})
endfunction()

# quillmoor_add_program(target OUTPUT_NAME "Name" SOURCES ... LIBS ...)
# Programs export their symbols (-rdynamic) so that stack captures can name functions.
function(quillmoor_add_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_OUTPUT_NAME}"
    ENABLE_EXPORTS ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  quillmoor_configure_target(${target})
endfunction()

# quillmoor_add_tests(name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per folder; every test runs in a process of its own with
# a fresh temporary HOME and XDG folders (see testing/TestMain.cpp). Tests labelled
# "display" need an X server, "audio" a running JACK server: scripts/test.sh starts both.
function(quillmoor_add_tests name)
  if(NOT QUILLMOOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qm_testing GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE QUILLMOOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  quillmoor_configure_target(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${name};${ARG_LABELS}"
      ENVIRONMENT "QUILLMOOR_TEST_ROOT=${CMAKE_BINARY_DIR}/test-homes")
endfunction()

# quillmoor_add_benchmark(name SOURCES ... LIBS ...)
function(quillmoor_add_benchmark name)
  if(NOT QUILLMOOR_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  quillmoor_configure_target(${name})
endfunction()

# quillmoor_add_fuzzer(name SOURCES ... [LIBS ...] CORPUS folder)
# A libFuzzer target with address and undefined-behaviour checks. Only a clang build makes
# fuzzers (scripts/fuzz.sh configures one in build/fuzz); the sources named here are
# compiled with the checks, the LIBS without. Every fuzzer is listed, with its corpus, in
# fuzzers.txt of the build folder, and scripts/fuzz.sh runs them all within its time.
function(quillmoor_add_fuzzer name)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${QUILLMOOR_COMPILE_OPTIONS} ${sanitizers})
  target_link_options(${name} PRIVATE ${sanitizers})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillmoor_juce)
  if(NOT TARGET qm_fuzzers)
    add_custom_target(qm_fuzzers)
  endif()
  add_dependencies(qm_fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY QUILLMOOR_FUZZERS "${name}|${ARG_CORPUS}")
endfunction()

# Writes fuzzers.txt (one "name|corpus" line per fuzzer); called once, after every folder.
function(quillmoor_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY QUILLMOOR_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${lines}\n")
endfunction()
