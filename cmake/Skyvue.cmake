# Build helpers shared by every folder of the project.

macro(skyvue_find_dependencies)
  find_package(Threads REQUIRED)
  find_package(OpenSceneGraph 3.6 REQUIRED
    osgDB osgUtil osgGA osgViewer osgText osgWidget osgTerrain osgSim)
  find_package(OpenThreads REQUIRED)
  find_package(X11 REQUIRED)
  find_package(OpenGL REQUIRED)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  find_package(Boost REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)

  # One target that carries OSG for everybody.
  if(NOT TARGET skyvue_osg)
    add_library(skyvue_osg INTERFACE)
    target_include_directories(skyvue_osg SYSTEM INTERFACE ${OPENSCENEGRAPH_INCLUDE_DIRS})
    target_link_libraries(skyvue_osg INTERFACE ${OPENSCENEGRAPH_LIBRARIES} ${OPENTHREADS_LIBRARIES}
      Threads::Threads ${CMAKE_DL_LIBS})
  endif()
endmacro()

macro(skyvue_apply_sanitizers)
  if(SKYVUE_SANITIZE)
    add_compile_options(-fsanitize=${SKYVUE_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${SKYVUE_SANITIZE})
    if(SKYVUE_SANITIZE MATCHES "undefined")
      add_compile_options(-fno-sanitize-recover=undefined -fno-sanitize=vptr)
    endif()
  endif()
endmacro()

# skyvue_library(NAME [LINKS libs...] [USES project-libs...] [SOURCES extra...])
# A shared library from every .cpp of the current folder; nothing while the folder holds no
# code yet. USES names the project's own libraries, linked once they exist. The folder's
# parent is the include root for its users (#include "util/EasyCurl.h").
function(skyvue_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;USES;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND srcs ${ARG_SOURCES})
  if(NOT srcs)
    return()
  endif()
  add_library(${name} SHARED ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
  target_link_libraries(${name} PUBLIC skyvue_osg ${ARG_LINKS})
  foreach(lib ${ARG_USES})
    if(TARGET ${lib})
      target_link_libraries(${name} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()

# How many times longer than in the plain build a test may take in this build: the sanitizers
# slow the code (ThreadSanitizer the most), and the tests run on machines busy with other work.
# Every CTest time limit is multiplied by it, and the tests get it as SKYVUE_TEST_TIME_FACTOR for
# their waits that only bound how long they run (never for a bound they check the system against).
# The test command reads it from test-time-factor in the build folder.
set(SKYVUE_TEST_TIME_FACTOR "" CACHE STRING
  "Factor on the tests' time limits, a whole number (empty: 3 with ThreadSanitizer, 2 with AddressSanitizer, else 1)")
if(SKYVUE_TEST_TIME_FACTOR)
  if(NOT SKYVUE_TEST_TIME_FACTOR MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "SKYVUE_TEST_TIME_FACTOR must be a whole number of 1 or more, not '${SKYVUE_TEST_TIME_FACTOR}'")
  endif()
  set(skyvue_test_time_factor ${SKYVUE_TEST_TIME_FACTOR})
elseif(SKYVUE_SANITIZE MATCHES "thread")
  set(skyvue_test_time_factor 3)
elseif(SKYVUE_SANITIZE MATCHES "address")
  set(skyvue_test_time_factor 2)
else()
  set(skyvue_test_time_factor 1)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/test-time-factor "${skyvue_test_time_factor}\n")

# skyvue_test_timeout(VAR SECONDS): VAR = a test's time limit of SECONDS in the plain build, for
# this build.
function(skyvue_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${skyvue_test_time_factor}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

# What the environment of every test that is no GoogleTest program holds besides its own settings
# (the GoogleTest programs set both in their main): Mesa's software rasteriser draws on the test's
# own thread, because LeakSanitizer's tracer can crash at exit while the rasteriser's worker
# threads end; and the build's factor on the tests' waits.
set(SKYVUE_TEST_ENV "LP_NUM_THREADS=0;SKYVUE_TEST_TIME_FACTOR=${skyvue_test_time_factor}")

# skyvue_gtest(NAME SOURCES files... [LINKS libs...] [NO_DISPLAY] [LABELS ...] [TIMEOUT s] [FILTER pattern])
# A GoogleTest program whose cases CTest runs one by one (those the GoogleTest filter pattern
# selects, when given), each within TIMEOUT (120 s unless given) times the build's factor.
# Unless NO_DISPLAY, the cases get the Xvfb display started by the "display" fixture.
function(skyvue_gtest name)
  cmake_parse_arguments(ARG "NO_DISPLAY" "TIMEOUT;FILTER" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE skyvue_test_main ${ARG_LINKS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  skyvue_test_timeout(timeout ${ARG_TIMEOUT})
  skyvue_test_timeout(discovery 60)
  set(props ENVIRONMENT "SKYVUE_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT ${timeout})
  if(NOT ARG_NO_DISPLAY)
    list(APPEND props FIXTURES_REQUIRED display)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} ${filter} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery} PROPERTIES ${props})
endfunction()

# skyvue_page_tests(AREA ARGS args... FIXTURES names... [LABELS ...] [TIMEOUT s] CACHE dir [CACHE_PER_PAGE])
# A test "AREA.page.NAME" for every page NAME.js in the folder's pages/ (common.js, which the
# pages include, is none): skyvue-host runs it with ARGS, within TIMEOUT (180 s unless given)
# times the build's factor, and host.include finds the checks shared by every area's pages in
# tests/support/pages. The pages use the file cache CACHE, or CACHE-NAME each with
# CACHE_PER_PAGE. A failed check fails the page.
function(skyvue_page_tests area)
  cmake_parse_arguments(ARG "CACHE_PER_PAGE" "TIMEOUT;CACHE" "ARGS;FIXTURES;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  skyvue_test_timeout(timeout ${ARG_TIMEOUT})
  file(GLOB pages CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/pages/*.js)
  list(REMOVE_ITEM pages ${CMAKE_CURRENT_SOURCE_DIR}/pages/common.js)
  foreach(page ${pages})
    get_filename_component(name ${page} NAME_WE)
    set(cache ${ARG_CACHE})
    if(ARG_CACHE_PER_PAGE)
      set(cache ${ARG_CACHE}-${name})
    endif()
    add_test(NAME ${area}.page.${name}
      COMMAND skyvue-host --include-dir ${PROJECT_SOURCE_DIR}/tests/support/pages ${page} ${ARG_ARGS})
    set_tests_properties(${area}.page.${name} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}" TIMEOUT ${timeout}
      ENVIRONMENT "SKYVUE_BUILD_DIR=${CMAKE_BINARY_DIR};OSG_FILE_CACHE=${cache};${SKYVUE_TEST_ENV}")
    if(ARG_LABELS)
      set_tests_properties(${area}.page.${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()

# skyvue_bench(NAME SOURCES files... [LINKS libs...])
# A benchmark program; CTest runs it once in its short mode ("--quick").
function(skyvue_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE skyvue_test_support ${ARG_LINKS})
  if(SKYVUE_TESTS)
    add_test(NAME bench.${name} COMMAND ${name} --quick)
    skyvue_test_timeout(timeout 600)
    set_tests_properties(bench.${name} PROPERTIES FIXTURES_REQUIRED display LABELS bench TIMEOUT ${timeout}
      ENVIRONMENT "SKYVUE_BUILD_DIR=${CMAKE_BINARY_DIR};${SKYVUE_TEST_ENV}")
  endif()
endfunction()

# skyvue_fuzz(NAME SOURCES files... [LINKS libs...] [INCLUDES dirs...])
# A libFuzzer program, built by clang because the project's g++ has no libFuzzer and its
# sanitizer runtime would clash with clang's: the sources (the fuzz target and the project
# files it exercises) are compiled into it directly; LINKS are plain library paths or -l flags
# of uninstrumented system libraries. CTest runs it for SKYVUE_FUZZ_SECONDS (label "fuzz"),
# starting from the seeds in corpus/NAME next to the CMakeLists when that folder exists.
# Nothing is built where clang's libFuzzer runtime is missing.
set(SKYVUE_FUZZ_SECONDS 5 CACHE STRING "How long CTest runs each fuzz target")
option(SKYVUE_FUZZ "Build the fuzz targets (where clang's libFuzzer is available)" ON)
function(skyvue_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;INCLUDES" ${ARGN})
  if(NOT SKYVUE_FUZZ)
    return()
  endif()
  get_property(clangxx GLOBAL PROPERTY skyvue_fuzz_clangxx SET)
  if(NOT clangxx)
    find_program(SKYVUE_CLANGXX NAMES clang++ clang++-14)
    set(found "")
    if(SKYVUE_CLANGXX)
      execute_process(COMMAND ${SKYVUE_CLANGXX} --print-runtime-dir OUTPUT_VARIABLE dir
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(EXISTS "${dir}/libclang_rt.fuzzer-${CMAKE_SYSTEM_PROCESSOR}.a")
        set(found ${SKYVUE_CLANGXX})
      endif()
    endif()
    if(NOT found)
      message(STATUS "No clang with libFuzzer (packages clang, libclang-rt-14-dev): fuzz targets not built")
    endif()
    set_property(GLOBAL PROPERTY skyvue_fuzz_clangxx "${found}")
  endif()
  get_property(clangxx GLOBAL PROPERTY skyvue_fuzz_clangxx)
  if(NOT clangxx)
    return()
  endif()

  set(flags -std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -I${PROJECT_SOURCE_DIR})
  foreach(dir ${ARG_INCLUDES})
    list(APPEND flags -isystem ${dir})
  endforeach()
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/obj ${work}/corpus)
  # One object per source, each with its header dependencies.
  set(objs "")
  foreach(src ${ARG_SOURCES})
    get_filename_component(src ${src} ABSOLUTE)
    string(MAKE_C_IDENTIFIER ${src} id)
    set(obj ${work}/obj/${id}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${clangxx} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "Compiling ${src} for ${name} with clang" VERBATIM)
    list(APPEND objs ${obj})
  endforeach()
  set(exe ${CMAKE_BINARY_DIR}/bin/${name})
  add_custom_command(OUTPUT ${exe}
    COMMAND ${clangxx} -fsanitize=fuzzer,address,undefined ${objs} ${ARG_LINKS} -o ${exe}
    DEPENDS ${objs} COMMENT "Linking ${name} with clang" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe})

  # New finds go to the build's own corpus, never into the source tree.
  string(REGEX REPLACE "_fuzzer$" "" test ${name})
  set(args -max_total_time=${SKYVUE_FUZZ_SECONDS} -artifact_prefix=${work}/ ${work}/corpus)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    list(APPEND args ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  add_test(NAME fuzz.${test} COMMAND ${exe} ${args})
  set_tests_properties(fuzz.${test} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
