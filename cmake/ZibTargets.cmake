# Shared compile settings and test registration for every target of the project.

if(ZIB_TEST_HOOKS)
  set(ZIB_TEST_HOOKS_ON 1)
else()
  set(ZIB_TEST_HOOKS_ON 0)
endif()

add_library(zib_warnings INTERFACE)
target_compile_options(zib_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wno-missing-field-initializers>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(ZIB_WERROR)
  target_compile_options(zib_warnings INTERFACE -Werror)
endif()
if(ZIB_SANITIZE OR ZIB_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZIB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZIB_FUZZ needs clang (-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for the fuzzer in every library; only the fuzz programs link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# zib_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDE_AS prefix]
#             [PLAIN_HEADERS header ...])
# A subsystem library: its headers are included as <folder/header.h> (<zibedit/image.h>,
# <localisation/text.h>) or plainly as <header.h>. INCLUDE_AS gives a longer prefix that
# still names the folder (<shell/windows/Overlay.h> for app/shell/windows): it must be the
# end of the folder's path. The prefix comes from a root of the library's own in the build
# tree that holds only a link to its folder, so a library sees the headers of what it links
# and nothing else: a header of a library above it does not compile. PLAIN_HEADERS instead
# offers only the headers named, plainly, for a library whose folder holds the folders of
# others (the bridge in platform/, above zibmac/, which its users must not reach).
function(zib_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_AS" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;PLAIN_HEADERS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(ARG_PLAIN_HEADERS)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(h IN LISTS ARG_PLAIN_HEADERS)
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${h} ${root}/${h} SYMBOLIC)
    endforeach()
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC zib_config ${ARG_PUBLIC_LIBS} PRIVATE zib_warnings ${ARG_PRIVATE_LIBS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    return()
  endif()
  get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(ARG_INCLUDE_AS)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "/${folder}" "/${ARG_INCLUDE_AS}" at REVERSE)
    string(LENGTH "/${folder}" folder_len)
    string(LENGTH "/${ARG_INCLUDE_AS}" prefix_len)
    math(EXPR end "${at} + ${prefix_len}")
    if(at EQUAL -1 OR NOT end EQUAL folder_len)
      message(FATAL_ERROR "zib_library(${name}): <${ARG_INCLUDE_AS}/...> does not name its folder ${folder}")
    endif()
    set(prefix ${ARG_INCLUDE_AS})
  endif()
  # A link that an older prefix left where a folder of this one goes would lead into the
  # source tree: it goes first.
  set(step ${root})
  string(REPLACE "/" ";" parts "${prefix}")
  foreach(part IN LISTS parts)
    if(IS_SYMLINK ${step} AND NOT step STREQUAL root)
      file(REMOVE ${step})
    endif()
    set(step ${step}/${part})
  endforeach()
  get_filename_component(parent ${root}/${prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zib_config ${ARG_PUBLIC_LIBS} PRIVATE zib_warnings ${ARG_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# zib_test(name SOURCES ... [LIBS ...] [LABELS display sound multimon ...] [ENV VAR=value]
#          [RESOURCE_LOCK name] [PROCESSORS n])
# A GoogleTest program; every test case becomes one ctest test carrying LABELS.
# RESOURCE_LOCK keeps its cases from running at the same time as any other test holding
# the same lock (e.g. tests that read back pixels of the shared test screen). PROCESSORS
# reserves that many of ctest's -j slots for each case: real-time work such as a recording
# (grab, encoder, writer and sound threads) must not be starved by the rest of the suite.
# Label meanings: display = needs the test X server ($DISPLAY), sound = needs the test
# PulseAudio server, multimon = needs the two-monitor X server ($ZIB_TEST_DISPLAY2).
# Unlabelled tests are pure and run anywhere.
function(zib_test name)
  if(NOT ZIB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;PROCESSORS" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zib_warnings zib_test_support ${ARG_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels pure)
  endif()
  # One label string per test ("display+sound"): gtest_discover_tests loses list separators
  # inside PROPERTIES, and ctest -L takes a regular expression, so "-L sound" still selects it.
  list(JOIN labels "+" labels)
  set(props LABELS "${labels}" TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS "${ARG_PROCESSORS}")
  endif()
  if(ARG_ENV)
    list(GET ARG_ENV 0 env)
    list(LENGTH ARG_ENV n)
    if(n GREATER 1)
      message(FATAL_ERROR "zib_test(${name}): give at most one ENV variable")
    endif()
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# zib_bench(name SOURCES ... [LIBS ...]): a Google Benchmark program (not run by ctest).
function(zib_bench name)
  if(NOT ZIB_BUILD_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zib_warnings zib_test_support ${ARG_LIBS} benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()

# zib_folder_library(name [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LABELS ...] [TEST_LIBS ...]
#                    [TEST_RESOURCE_LOCK name] [INCLUDE_AS prefix])
# A library made of every .cpp in the calling folder, with the tests of its tests/ folder in
# one GoogleTest program "<name>_tests" and the benchmarks of its bench/ folder in "<name>_bench".
# Files added to the folder join the build on the next configure.
function(zib_folder_library name)
  cmake_parse_arguments(ARG "" "TEST_RESOURCE_LOCK;INCLUDE_AS" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LABELS;TEST_LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(NOT srcs)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    message(FATAL_ERROR "zib_folder_library(${name}): ${folder}/ holds no source file")
  endif()
  zib_library(${name} SOURCES ${srcs} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS}
              INCLUDE_AS ${ARG_INCLUDE_AS})
  if(tests)
    zib_test(${name}_tests SOURCES ${tests} LIBS ${name} ${ARG_TEST_LIBS} LABELS ${ARG_TEST_LABELS}
             RESOURCE_LOCK ${ARG_TEST_RESOURCE_LOCK})
  endif()
  if(benches)
    zib_bench(${name}_bench SOURCES ${benches} LIBS ${name} ${ARG_TEST_LIBS})
  endif()
endfunction()

# zib_test_subdirs(): adds every tests/<area>/ folder of the calling folder that has a
# CMakeLists.txt (test programs that need a lock or labels of their own).
function(zib_test_subdirs)
  file(GLOB dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/tests/*)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# zib_wayland_test(name SOURCES ... [LIBS ...] [KDE] [PRIVATE_BUS | REFUSING_BUS]): a GoogleTest
# program that runs inside a Wayland test desktop (tools/wayland) on Qt's Wayland platform:
# labelled wayland (sway), or wayland+kde (KWin) with KDE. PRIVATE_BUS gives it a session bus
# where no portal answers (its cases are named NoPortal.*), REFUSING_BUS one where the portal
# refuses every screenshot (Refused.*). It holds the desktop's screen and is given the kit's folder (ZIB_WLKIT_DIR) and
# clients (ZIB_WLPAINT, ZIB_KWINKEY, ZIB_WLPOINTER) for <support/wayland_kit.h>.
function(zib_wayland_test name)
  cmake_parse_arguments(ARG "KDE;PRIVATE_BUS;REFUSING_BUS" "" "SOURCES;LIBS" ${ARGN})
  set(labels wayland)
  if(ARG_KDE)
    list(APPEND labels kde)
  endif()
  if(NOT ZIB_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/wayland_test_main.cpp)
  target_link_libraries(${name} PRIVATE zib_warnings zib_test_support ${ARG_LIBS} Qt6::Widgets GTest::gtest GTest::gmock)
  list(JOIN labels "+" labels)
  set(props LABELS "${labels}" TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" RESOURCE_LOCK wayland-screen)
  # The same cases may run with and without a portal: the ctest names tell them apart.
  set(prefix)
  if(ARG_PRIVATE_BUS)
    list(APPEND props ENVIRONMENT ZIB_TEST_BUS=private)
    set(prefix TEST_PREFIX NoPortal.)
  elseif(ARG_REFUSING_BUS)
    list(APPEND props ENVIRONMENT ZIB_TEST_BUS=refusing)
    set(prefix TEST_PREFIX Refused.)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${prefix} PROPERTIES ${props})
  target_compile_definitions(${name} PRIVATE ZIB_WLKIT_DIR="${PROJECT_SOURCE_DIR}/tools/wayland"
                             ZIB_WLPAINT="$<TARGET_FILE:wlpaint>" ZIB_WLPATTERN="$<TARGET_FILE:wlpattern>"
                             ZIB_KWINKEY="$<TARGET_FILE:kwinkey>" ZIB_WLPOINTER="$<TARGET_FILE:wlpointer>")
  add_dependencies(${name} wlpaint wlpattern kwinkey wlpointer)
endfunction()

# zib_above_platform(target ...): the targets' own sources cannot include a header of the
# display server, the sound server or the codecs (xcb, Xlib, Wayland, PulseAudio, FFmpeg):
# those stay inside platform/, and the code above it reaches them through the bridge. For
# these targets' compiles only, each such header is shadowed by one that stops the build
# naming it; their tests, which drive the display server themselves, still see the real ones.
function(zib_above_platform)
  set(guard ${CMAKE_BINARY_DIR}/backend-guard)
  get_property(made GLOBAL PROPERTY ZIB_BACKEND_GUARD_MADE)
  if(NOT made)
    file(REMOVE_RECURSE ${guard})
    # A header every family has, to find where the family lives, and the family's headers.
    foreach(family
        "xcb/xcb.h|xcb/*.h"
        "X11/X.h|X11/*.h,X11/extensions/*.h"
        "wayland-client.h|wayland-*.h"
        "pulse/pulseaudio.h|pulse/*.h"
        "libavcodec/avcodec.h|libavcodec/*.h,libavformat/*.h,libavutil/*.h,libswscale/*.h,libswresample/*.h")
      string(REPLACE "|" ";" f "${family}")
      list(GET f 0 key)
      list(GET f 1 globs)
      string(MAKE_C_IDENTIFIER "ZIB_GUARD_${key}" var)
      find_path(${var} ${key})
      if(NOT ${var})
        continue()
      endif()
      string(REPLACE "," ";" globs "${globs}")
      set(patterns)
      foreach(g IN LISTS globs)
        list(APPEND patterns ${${var}}/${g})
      endforeach()
      file(GLOB headers RELATIVE ${${var}} ${patterns})
      foreach(h IN LISTS headers)
        file(WRITE ${guard}/${h}
             "#error \"<${h}> is the platform's own: above platform/ it is reached through the bridge (platform/JVZib*.h)\"\n")
      endforeach()
    endforeach()
    set_property(GLOBAL PROPERTY ZIB_BACKEND_GUARD_MADE ON)
  endif()
  foreach(t IN LISTS ARGN)
    target_include_directories(${t} BEFORE PRIVATE ${guard})
  endforeach()
endfunction()
