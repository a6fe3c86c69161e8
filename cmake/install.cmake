# Install layout under the chosen prefix (cmake --install BUILD --prefix P):
#   P/lib/libkelvomar-tts.so[.1[.1.0.0]]    the library, RUNPATH $ORIGIN
#   P/lib/libonnxruntime.so.1 (+ real file) found by the library through $ORIGIN
#   P/bin/kelvomar-tts                      the CLI, RUNPATH $ORIGIN/../lib
#   P/include/kelvomar_tts.h                the whole contract for hosts
#   P/share/kelvomar-tts/voices/demo/       the demo voice (the CLI's default)
#   P/lib/cmake/kelvomar-tts/               find_package(kelvomar-tts) -> kelvomar::tts
#   P/lib/pkgconfig/kelvomar-tts.pc         pkg-config --cflags --libs kelvomar-tts
# Nothing installed carries an absolute path of the build machine, so the
# prefix can be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVOMAR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvomar-tts
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(KELVOMAR_DEMO_VOICE_DIR ${PROJECT_SOURCE_DIR}/voices/demo)

# Lets a project that adds this tree with add_subdirectory use the same name
# as one that finds the installed package.
add_library(kelvomar::tts ALIAS kelvomar-tts)
set_target_properties(kelvomar-tts PROPERTIES EXPORT_NAME tts)

if(NOT WIN32)
  # $ORIGIN keeps the installed tree relocatable: the library finds ONNX
  # Runtime beside itself, the CLI finds the library one directory over.
  file(RELATIVE_PATH kelvomar_bin_to_lib
       ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kelvomar-tts PROPERTIES INSTALL_RPATH "$ORIGIN")
  if(TARGET kelvomar-tts-cli)
    set_target_properties(kelvomar-tts-cli PROPERTIES
      INSTALL_RPATH "$ORIGIN/${kelvomar_bin_to_lib}")
  endif()
endif()

install(TARGETS kelvomar-tts EXPORT kelvomar-tts-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kelvomar_tts.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET kelvomar-tts-cli)
  install(TARGETS kelvomar-tts-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ONNX Runtime travels with the library: the DLL beside the executables on
# Windows, the shared object (its SONAME link and the real file) beside the
# library elsewhere. Hosts never see its headers.
if(WIN32)
  install(FILES ${KELVOMAR_ORT_RUNTIME_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # For MSVC hosts: lib /def:kelvomar-tts.def makes the import library.
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/kelvomar-tts.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(FILES ${KELVOMAR_ORT_RUNTIME_FILES} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# Only the voice itself, not whatever generated it.
install(DIRECTORY ${KELVOMAR_DEMO_VOICE_DIR}/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvomar-tts/voices/demo
  FILES_MATCHING PATTERN "*.onnx" PATTERN "*.json" PATTERN "README*" PATTERN "LICENSE*")

# CMake package.
install(EXPORT kelvomar-tts-targets
  NAMESPACE kelvomar::
  FILE kelvomar-ttsTargets.cmake
  DESTINATION ${KELVOMAR_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/kelvomar-ttsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kelvomar-ttsConfig.cmake
  INSTALL_DESTINATION ${KELVOMAR_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/kelvomar-ttsConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kelvomar-ttsConfig.cmake
  ${PROJECT_BINARY_DIR}/kelvomar-ttsConfigVersion.cmake
  DESTINATION ${KELVOMAR_INSTALL_CMAKEDIR})

# pkg-config file. The prefix is only known for certain when installing
# (cmake --install --prefix overrides the configured one), so the file is
# written then, with the prefix that is actually used.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(KELVOMAR_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(KELVOMAR_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(KELVOMAR_PC_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/kelvomar-tts.pc.in\"
                 \"${PROJECT_BINARY_DIR}/pkgconfig/kelvomar-tts.pc\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/pkgconfig/kelvomar-tts.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
