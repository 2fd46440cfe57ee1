# Shared settings of every Tolvin target and the helpers that create them.

add_library(tolvin_options INTERFACE)
target_compile_features(tolvin_options INTERFACE cxx_std_20)
target_compile_options(tolvin_options INTERFACE -Wall -Wextra $<$<BOOL:${TOLVIN_WERROR}>:-Werror>)
# GCC 12 inlines std::string's concatenation at -O3 into copies it then reports under -Wrestrict
# (a false positive of that release, gone in GCC 13): without this the Release build of the
# benchmarks warns, and with -Werror it fails.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tolvin_options INTERFACE -Wno-restrict)
endif()
target_compile_definitions(tolvin_options INTERFACE
  QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER
  TOLVIN_BUILD_NUMBER=${TOLVIN_BUILD_NUMBER})
target_include_directories(tolvin_options INTERFACE "${PROJECT_SOURCE_DIR}/src")

# tolvin_add_library(<name> SOURCES ... [DEPS ...])
# One static library per source folder, with its explicit source list.
function(tolvin_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tolvin_options ${ARG_DEPS})
  # A folder that so far holds only headers still yields a (empty) library.
  set_target_properties(${name} PROPERTIES AUTOMOC ON LINKER_LANGUAGE CXX)
endfunction()

# tolvin_add_test(<name> SOURCES ... [DEPS ...] [ENV ...] [SERIAL])
# A GoogleTest executable registered with CTest, one CTest entry per test case. Every test runs
# with Qt's offscreen platform and its own settings and data folders (see tests/support).
function(tolvin_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tolvin_options tolvin_test_support ${ARG_DEPS}
                        GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  set(env QT_QPA_PLATFORM=offscreen TOLVIN_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin ${ARG_ENV})
  # ENVIRONMENT is a list inside gtest_discover_tests' PROPERTIES list, which passes through
  # four list expansions before it reaches set_tests_properties: each ';' between variables
  # needs eight backslashes to arrive as one (without them only the first variable is set and
  # the properties after it are misread).
  list(JOIN env "\\\\\\\\\\\\\\\\;" env_joined)
  # A loaded machine takes several times as long as a quiet one for the longest tests.
  set(props ENVIRONMENT "${env_joined}" TIMEOUT 300)
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# tolvin_add_bench(<name> SOURCES ... [DEPS ...])
# A Google Benchmark executable; its main (a Qt application object around the benchmarks)
# comes from bench/support.
function(tolvin_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tolvin_options tolvin_bench_support ${ARG_DEPS}
                        benchmark::benchmark)
  set_target_properties(${name} PROPERTIES AUTOMOC ON
                        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
