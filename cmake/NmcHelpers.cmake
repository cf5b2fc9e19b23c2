# nmc_add_library(<folder> [DEPS <targets...>] [PARTS <sub-folders...>])
# One static library per src/ folder, named nmc_<folder with / turned into _>.
# Sources are every .cpp/.h/.ui/.qrc file of the folder (not its sub-folders
# that have a CMakeLists.txt of their own) and of the sub-folders named under
# PARTS, which only sort the library's files (their headers are included by
# their bare names, like the folder's own).
function(nmc_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PARTS" ${ARGN})
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_part ${ARG_PARTS})
    list(APPEND _dirs ${CMAKE_CURRENT_SOURCE_DIR}/${_part})
  endforeach()
  set(_patterns)
  foreach(_dir ${_dirs})
    list(APPEND _patterns ${_dir}/*.cpp ${_dir}/*.h ${_dir}/*.ui ${_dir}/*.qrc)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${_patterns})
  set(_target nmc_${name})
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(_cpp)
    add_library(${_target} STATIC ${_sources})
    target_include_directories(${_target} PUBLIC ${_dirs} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_target} PUBLIC ${ARG_DEPS})
    nmc_autogen_follows_sources(${_target})
  else()
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${_dirs} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# nmc_autogen_follows_sources(<target>)
# Under Ninja the moc/uic step of a target reruns only when a file it
# already scanned changes: a header that a re-glob added (or one removed)
# would not be looked at. Each configure compares the target's source list
# with the one it saw last and, where it changed, drops that target's step
# stamp, so the step runs again for that target alone.
function(nmc_autogen_follows_sources _target)
  get_target_property(_sources ${_target} SOURCES)
  list(SORT _sources)
  set(_seen ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${_target}_autogen_sources.txt)
  set(_before "")
  if(EXISTS ${_seen})
    file(READ ${_seen} _before)
  endif()
  if(NOT _before STREQUAL "${_sources}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${_target}_autogen/timestamp)
    file(WRITE ${_seen} "${_sources}")
  endif()
endfunction()

# nmc_add_tests(LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>] [XVFB <test names...>])
# One QtTest executable per tst_*.cpp of the current folder, registered in CTest.
# Every test runs with its own HOME/XDG/TMPDIR folders and working directory under the
# build folder, a pinned locale and the offscreen platform; the tests named under XVFB
# (those that need a real X server: window activation, whole-screen pictures) run on
# the xcb platform under `xvfb-run -a` with a 1280x1024 screen instead.
function(nmc_add_tests)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS;XVFB" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE ${ARG_LIBS} nmc_testsupport Qt5::Test)
    _nmc_test_home(${_name} _home)
    set(_platform offscreen)
    if(_name IN_LIST ARG_XVFB)
      set(_platform xcb)
      add_test(NAME ${_name} COMMAND xvfb-run -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${_name}>
        WORKING_DIRECTORY ${_home}/work)
      _nmc_xvfb_lock(${_name})
    else()
      add_test(NAME ${_name} COMMAND ${_name} WORKING_DIRECTORY ${_home}/work)
    endif()
    # QtTest's own watchdog (300 s a test function by default) follows the
    # CTest time-out, so that a long function is not cut off before it.
    _nmc_test_environment(${_name} ${_home} ${ARG_TIMEOUT} ${_platform})
    if(ARG_LABELS)
      set_tests_properties(${_name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
  endforeach()
endfunction()

# Makes the test's own HOME folder under the build folder (with its work,
# runtime and tmp folders) and sets <out_var> to its path.
function(_nmc_test_home _name _out)
  set(_home ${CMAKE_BINARY_DIR}/testhome/${_name})
  file(MAKE_DIRECTORY ${_home}/work ${_home}/runtime ${_home}/tmp)
  # Qt wants its runtime folder private; without one it would use /tmp.
  file(CHMOD ${_home}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(${_out} ${_home} PARENT_SCOPE)
endfunction()

# The time-out and environment of a registered test: its own HOME/XDG/TMPDIR
# folders under <home>, a pinned locale and the given Qt platform.
function(_nmc_test_environment _name _home _timeout _platform)
  set_tests_properties(${_name} PROPERTIES
    TIMEOUT ${_timeout}
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${_timeout}000;LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=${_platform};HOME=${_home};XDG_DATA_HOME=${_home}/data;XDG_CONFIG_HOME=${_home}/config;XDG_CACHE_HOME=${_home}/cache;XDG_RUNTIME_DIR=${_home}/runtime;TMPDIR=${_home}/tmp;NMC_SOURCE_DIR=${PROJECT_SOURCE_DIR};NMC_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(NMC_SANITIZE)
    set_property(TEST ${_name} APPEND PROPERTY ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp"
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()

# nmc_add_xvfb_test(<name> TARGET <test target> [FUNCTIONS <test functions...>] [TIMEOUT <s>]
#                   [SCREEN <width>x<height>])
# Runs test functions of an existing QtTest executable once more on the xcb
# platform under a private Xvfb server (xvfb-run -a), for what the offscreen
# platform cannot do (a real drag and drop, what the screen shows). Own
# HOME/XDG/TMPDIR folders, so that it can run beside the offscreen
# registration. The screen is xvfb-run's own (1280x1024) unless SCREEN names
# another. Not registered when xvfb-run is missing.
function(nmc_add_xvfb_test _name)
  cmake_parse_arguments(ARG "" "TARGET;TIMEOUT;SCREEN" "FUNCTIONS" ${ARGN})
  find_program(NMC_XVFB_RUN xvfb-run)
  if(NOT NMC_XVFB_RUN)
    message(STATUS "xvfb-run not found: ${_name} is not registered")
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  _nmc_test_home(${_name} _home)
  set(_server)
  if(ARG_SCREEN)
    set(_server -s "-screen 0 ${ARG_SCREEN}x24")
  endif()
  add_test(NAME ${_name}
    COMMAND ${NMC_XVFB_RUN} -a ${_server} $<TARGET_FILE:${ARG_TARGET}> ${ARG_FUNCTIONS}
    WORKING_DIRECTORY ${_home}/work)
  _nmc_test_environment(${_name} ${_home} ${ARG_TIMEOUT} xcb)
  _nmc_xvfb_lock(${_name})
endfunction()

# nmc_add_slow_test(<name> TARGET <test target> FUNCTIONS <test functions...> [TIMEOUT <s>])
# Runs the named test functions of an existing QtTest executable as a test of
# their own, labelled "slow", with NMC_SLOW_TESTS=1 set: a function that checks a
# large size skips itself without that variable, so its executable's ordinary
# run stays short, and `ctest -LE slow` leaves the large sizes out.
function(nmc_add_slow_test _name)
  cmake_parse_arguments(ARG "" "TARGET;TIMEOUT" "FUNCTIONS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  _nmc_test_home(${_name} _home)
  add_test(NAME ${_name} COMMAND $<TARGET_FILE:${ARG_TARGET}> ${ARG_FUNCTIONS} WORKING_DIRECTORY ${_home}/work)
  _nmc_test_environment(${_name} ${_home} ${ARG_TIMEOUT} offscreen)
  set_property(TEST ${_name} APPEND PROPERTY ENVIRONMENT "NMC_SLOW_TESTS=1")
  set_tests_properties(${_name} PROPERTIES LABELS slow)
endfunction()

# Two `xvfb-run -a` started at once can pick the same free display number,
# and the second server then fails to start: the tests on Xvfb take turns.
function(_nmc_xvfb_lock _name)
  set_tests_properties(${_name} PROPERTIES RESOURCE_LOCK xvfb-display)
endfunction()
