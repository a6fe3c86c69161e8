# GoogleTest built from its sources for a cross-build, whose target has no
# installed GoogleTest to find. Debian ships them as /usr/src/googletest
# (googletest). Defines the gtest and gtest_main targets.
set(KELVOMAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, cross-built for the tests")
if(NOT EXISTS ${KELVOMAR_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${KELVOMAR_GTEST_SOURCE_DIR}: "
                      "run scripts/setup.sh (googletest), or pass -DKELVOMAR_GTEST_SOURCE_DIR=DIR.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELVOMAR_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Not our code: its own warnings are not our build's errors.
set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS -w)
