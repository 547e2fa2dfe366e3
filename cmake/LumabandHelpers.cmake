# lmb_add_gtest(<name> SOURCES <files...> LIBS <targets...> [DISPLAY] [SERIAL])
# Builds one GoogleTest executable and registers its cases with CTest.
# Tests run without a display unless DISPLAY is given (GL tests, run under Xvfb),
# and always under a private temporary HOME so that no test touches the real one (the XDG
# folders, which would lead elsewhere, are emptied: an empty value means "under HOME").
# SERIAL runs each case alone: for tests that move the display's one real pointer.
function(lmb_add_gtest name)
  cmake_parse_arguments(T "DISPLAY;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(home ${CMAKE_CURRENT_BINARY_DIR}/home-${name})
  file(MAKE_DIRECTORY ${home})
  # The environment is set by running each test through env(1): discovered tests cannot
  # carry a list-valued ENVIRONMENT property.
  if(T_DISPLAY)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/leak_check_before_exit.cpp)
    set(runner /usr/bin/env "HOME=${home}" "XDG_DATA_HOME=" "XDG_CONFIG_HOME=")
    set(labels gl)
  else()
    set(runner /usr/bin/env "HOME=${home}" "XDG_DATA_HOME=" "XDG_CONFIG_HOME=" "DISPLAY=" "WAYLAND_DISPLAY=")
    set(labels unit)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${runner}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${labels} TIMEOUT 300 RUN_SERIAL ${serial})
endfunction()

# lmb_library(<name> <sources...>): one static library per subsystem folder,
# included as <folder>/<header>.h from the project root.
function(lmb_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
