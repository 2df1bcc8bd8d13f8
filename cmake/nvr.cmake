# Common compile settings for every nvrcore target.
add_library(nvr_options INTERFACE)
target_compile_options(nvr_options INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
# Shadowing of locals only: gcc spells it -Wshadow=local, clang has the
# closest set under -Wshadow-uncaptured-local.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(nvr_options INTERFACE -Wshadow=local)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(nvr_options INTERFACE -Wshadow-uncaptured-local)
endif()
target_compile_definitions(nvr_options INTERFACE _GNU_SOURCE)
target_include_directories(nvr_options INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(nvr_options INTERFACE Threads::Threads)

# A tree built only to see the warnings of the recorder's code (the -O3
# check of tools/test.sh): generated code goes without optimisation.
option(NVR_WARNINGS_ONLY "Build for the warnings only: generated code without optimisation" OFF)

# ThreadSanitizer cannot share a process with AddressSanitizer.
if(NVR_TSAN AND (NVR_SANITIZE OR NVR_FUZZ))
  message(FATAL_ERROR "NVR_TSAN excludes NVR_SANITIZE and NVR_FUZZ")
endif()

if(NVR_FUZZ)
  # Every library carries the fuzzer's coverage hooks; only the harnesses
  # link its runtime (tests/fuzz).
  target_compile_options(nvr_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(nvr_options INTERFACE -fsanitize=address,undefined)
elseif(NVR_SANITIZE)
  # Without UBSan's null and alignment checks: they share one check per
  # pointer use whose static data is most of each object, and the eighty-odd
  # test binaries, each linking most of the recorder, spent their link time
  # on it (an object's data falls to a quarter). A null dereference still
  # stops the test through AddressSanitizer; the fuzz tree keeps both checks
  # on every parser, where a misaligned read of peer data would come from.
  target_compile_options(nvr_options INTERFACE -fsanitize=address,undefined -fno-sanitize=null,alignment
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(nvr_options INTERFACE -fsanitize=address,undefined)
  # Test and benchmark code (targets under tests/ and bench/) goes without
  # AddressSanitizer's scope poisoning of every local: gtest's macros make
  # thousands of short-lived temporaries, and it is a sixth of their compile
  # time. The recorder's code keeps every check. Test code stays fully
  # instrumented otherwise: the inline functions and templates it shares
  # with the recorder (message accessors, containers) are linked from the
  # test's own objects, which come first.
  target_compile_options(nvr_options INTERFACE
    $<$<OR:$<PATH:IS_PREFIX,${PROJECT_SOURCE_DIR}/tests,$<TARGET_PROPERTY:SOURCE_DIR>>,$<PATH:IS_PREFIX,${PROJECT_SOURCE_DIR}/bench,$<TARGET_PROPERTY:SOURCE_DIR>>>:-fno-sanitize-address-use-after-scope>)
elseif(NVR_TSAN)
  target_compile_options(nvr_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(nvr_options INTERFACE -fsanitize=thread)
endif()
# The tests the ThreadSanitizer tree is for: modules whose state the test
# thread or another module's thread reads beside the module's own, and the
# platform timers under them. Target nvr_tsan_tests builds them, label
# "tsan" runs them (README).
set(NVR_TSAN_TESTS test_media test_snap_module test_snap_drv test_bp_tmr test_bp_mod
    CACHE STRING "Tests of the ThreadSanitizer tree (target nvr_tsan_tests, label tsan)")
if(NVR_TSAN)
  add_custom_target(nvr_tsan_tests)
endif()

# The linker: lld where it is installed (the test part of tools/setup.sh
# brings it), single-threaded since ninja already runs one link per core.
# The sanitizer and fuzz trees link about two hundred executables that
# each carry most of the recorder; bfd spends four times the CPU on them.
option(NVR_LLD "Link with lld when it is installed" ON)
if(NVR_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" NVR_HAVE_LLD)
  if(NVR_HAVE_LLD)
    add_link_options(-fuse-ld=lld LINKER:--threads=1)
  endif()
endif()
# Instrumented executables are linked position-dependent: each sanitizer
# check's static data holds pointers, so a position-independent test binary
# carries millions of dynamic relocations, a third of its size, for the
# linker to write and the loader to apply at every start. The recorder's
# own builds stay position-independent.
if(NVR_SANITIZE OR NVR_FUZZ)
  target_link_options(nvr_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Each library compiles its sources in batches, one file including several:
# most of a source's compile time is the headers it shares with its
# neighbours, and every tree (sanitizer, -O3, fuzz) compiles the recorder
# again. So names local to a file stay distinct across its library.
option(NVR_UNITY "Compile each recorder library in batches of its sources" ON)
set(NVR_UNITY_BATCH 16 CACHE STRING "Sources per batch of NVR_UNITY")

# nvr_library(<name> SOURCES ... [DEPS ...]) : one static library per platform part or subsystem.
function(nvr_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC nvr_options ${A_DEPS})
  if(NVR_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NVR_UNITY_BATCH})
  endif()
endfunction()

# nvr_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [SERIAL]
#          [SHARDS <part>=<gtest filter> ...]) : one gtest binary,
# one CTest entry. Its cases share nothing but the process, so one start-up
# serves them all; with --output-on-failure gtest's own lines name the case
# that failed. SHARDS: one CTest entry <name>.<part> per filter instead, for
# a long end-to-end binary whose parts wait on real time and may run side by
# side.
function(nvr_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS;SHARDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE nvr_options nvr_testsupport ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A recorder source built into the test keeps the recorder's checks.
  if(NVR_SANITIZE)
    foreach(_src ${A_SOURCES})
      cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE _abs)
      get_property(_opts SOURCE ${_src} PROPERTY COMPILE_OPTIONS)
      if(_abs MATCHES "^${PROJECT_SOURCE_DIR}/(src|platform)/" AND NOT "-fsanitize-address-use-after-scope" IN_LIST _opts)
        set_property(SOURCE ${_src} APPEND PROPERTY COMPILE_OPTIONS -fsanitize-address-use-after-scope)
      endif()
    endforeach()
  endif()
  # The time-out catches a hang. A binary of two minutes on an idle machine
  # takes three to four times that beside a full parallel run and a CPU hog
  # (tools/flakes.sh), so the default is the test command's own 600 s.
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NVR_TSAN AND name IN_LIST NVR_TSAN_TESTS)
    add_dependencies(nvr_tsan_tests ${name})
    list(APPEND A_LABELS tsan)
  endif()
  # SERIAL: cases that measure time or memory run with nothing else.
  set(_serial FALSE)
  if(A_SERIAL)
    set(_serial TRUE)
  endif()
  if(NOT A_SHARDS)
    add_test(NAME ${name} COMMAND ${name} --gtest_shuffle --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" RUN_SERIAL ${_serial})
  endif()
  foreach(_shard ${A_SHARDS})
    string(REPLACE "=" ";" _pair "${_shard}")
    list(GET _pair 0 _part)
    list(GET _pair 1 _filter)
    add_test(NAME ${name}.${_part} COMMAND ${name} --gtest_filter=${_filter} --gtest_shuffle --gtest_brief=1)
    set_tests_properties(${name}.${_part} PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${A_LABELS}" RUN_SERIAL ${_serial})
  endforeach()
endfunction()
