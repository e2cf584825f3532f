# Helpers shared by every folder of the tree.

# Adds every immediate sub-folder of the current folder that has a CMakeLists.txt,
# so a new folder joins the build without editing its parent.
function(tavro_add_subdirs)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The test programs of each label, so that a build can make only those (the sanitizer
# builds make the unit and sim programs, not the window tests).
foreach(label IN ITEMS unit sim gui)
  add_custom_target(tests_${label})
endforeach()

# The test programs' own code (GoogleTest cases, fixtures, tests/support) is compiled with
# TAVRO_TEST_FLAGS, after the build type's flags: most of a build's compile time goes to the
# test sources, and their optimisation and full debug information buy little. The code the
# tests exercise and the benchmarks time (src/, platform/, the drivers) keeps the build
# type's flags. The default keeps line tables, so a failure or a sanitizer report still
# names file and line; to step through a test in a debugger, configure with
# -DTAVRO_TEST_FLAGS="-O0 -g".
set(TAVRO_TEST_FLAGS "-Og -g1" CACHE STRING "Compile flags of the test programs' own sources")

# tavro_test_flags(<folder>): gives every target defined in <folder> and below the test flags.
function(tavro_test_flags folder)
  separate_arguments(flags UNIX_COMMAND "${TAVRO_TEST_FLAGS}")
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${flags})
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    tavro_test_flags(${child})
  endforeach()
endfunction()

# tavro_add_gtest(<name> LABEL unit|sim|gui SOURCES ... LIBS ... [ENV VAR=VALUE ...])
# One GoogleTest executable; each test case becomes a CTest test with the label.
# Every test runs with TAVRO_TIME_SCALE=0 so that device waits cost nothing, in a home
# folder of its own.
function(tavro_add_gtest name)
  # SERIAL: its tests run alone (they read back what they drew on the shared display).
  cmake_parse_arguments(T "SERIAL" "LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  # Every test process gets a private home folder of its own (tests/support/privatehome.h);
  # the object is compiled once for all programs (tests/support/CMakeLists.txt).
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tavro_privatehome)
  if(TAVRO_OPENCV_SERIAL)
    target_link_libraries(${name} PRIVATE tavro_opencvserial)
  endif()
  # The window tests read back what the display server shows (tests/support/screengrab.h).
  if(T_LABEL STREQUAL "gui")
    target_link_libraries(${name} PRIVATE tavro_screengrab)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TAVRO_STAGE_DIR="${TAVRO_STAGE_DIR}"
                                             TAVRO_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_dependencies(tests_${T_LABEL} ${name})
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing the tests of a sanitized build on a busy machine takes longer than the default 5 s.
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS ${T_LABEL}
               ENVIRONMENT "TAVRO_TIME_SCALE=0;${T_ENV}"
               ${serial})
endfunction()

# tavro_stage_program(<target>): the executable goes to the stage folder.
# It finds the stage's libraries through $ORIGIN, never through the build folders.
function(tavro_stage_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAVRO_STAGE_DIR}
                                             BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
endfunction()

# tavro_add_driver(<target> NAMES <name>... LIBS <lib>...): a driver library staged as
# plugins/lib<target>.so and, for every further name, a copy plugins/lib<name>.so. The
# library is the one shared ScannerDeviceIO entry (src/drivers/common) over the static
# libraries given, one of which defines the library's g_DriverEntry. Only
# ScannerDeviceIO is exported: symbols of the static libraries stay inside.
set(TAVRO_DRIVER_ENTRY_SOURCE ${CMAKE_SOURCE_DIR}/src/drivers/common/scannerdeviceio.cpp)
set(TAVRO_DRIVER_EXPORTS ${CMAKE_SOURCE_DIR}/cmake/driver_exports.map)
function(tavro_add_driver target)
  cmake_parse_arguments(D "" "" "NAMES;SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${TAVRO_DRIVER_ENTRY_SOURCE} ${D_SOURCES})
  target_link_libraries(${target} PRIVATE tavro_scannerio ${D_LIBS})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TAVRO_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The version script also keeps the linker's own markers (_edata, _end, __bss_start) out
  # of the dynamic symbols, which sanitized links would otherwise export.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
                      -Wl,--version-script=${TAVRO_DRIVER_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TAVRO_DRIVER_EXPORTS})
  foreach(alias IN LISTS D_NAMES)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${TAVRO_PLUGIN_DIR}/lib${alias}.so)
  endforeach()
endfunction()

