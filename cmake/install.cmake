# Install layout under the chosen prefix (cmake --install BUILD --prefix P):
#   P/lib/libkelvomar-tts.so[.1[.1.0.0]]    the library, RUNPATH $ORIGIN/kelvomar-tts
#   P/lib/kelvomar-tts/libonnxruntime.so.1  ONNX Runtime (+ real file), ours alone
#   P/lib/kelvomar-tts/onnxruntime-LICENSE, onnxruntime-ThirdPartyNotices.txt  its terms
#   P/bin/kelvomar-tts                      the CLI, RUNPATH $ORIGIN/../lib/kelvomar-tts
#   P/include/kelvomar_tts.h                the seven functions' contract
#   P/include/kelvomar.h                    the native interface's contract
#   P/share/kelvomar-tts/voices/demo/       the demo voice (the CLI's default)
#   P/share/man/man1/kelvomar-tts.1         the CLI's manual page
#   P/share/doc/kelvomar-tts/LICENSE        our licence
#   P/lib/cmake/kelvomar-tts/               find_package(kelvomar-tts) -> kelvomar::tts
#   P/lib/pkgconfig/kelvomar-tts.pc         pkg-config --cflags --libs kelvomar-tts
# (lib is lib/<multiarch> for the prefix /usr on Debian.) Components, one
# Debian package each: runtime (the library and its ONNX Runtime),
# development (header, link, CMake and pkg-config files) and tool, the default
# for anything not named (the CLI, its page, the demo voice). Nothing installed
# carries an absolute path of the build machine, so the prefix can be moved
# as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVOMAR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvomar-tts
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(KELVOMAR_DEMO_VOICE_DIR ${PROJECT_SOURCE_DIR}/voices/demo)
# ONNX Runtime goes into a directory of ours below the library directory, so
# that it never stands in for (or is replaced by) another copy that the
# system or another package puts into the library directory itself.
set(KELVOMAR_RUNTIME_SUBDIR kelvomar-tts)
set(KELVOMAR_INSTALL_RUNTIMEDIR ${CMAKE_INSTALL_LIBDIR}/${KELVOMAR_RUNTIME_SUBDIR})

# Lets a project that adds this tree with add_subdirectory use the same name
# as one that finds the installed package.
add_library(kelvomar::tts ALIAS kelvomar-tts)
set_target_properties(kelvomar-tts PROPERTIES EXPORT_NAME tts)

if(NOT WIN32)
  # $ORIGIN keeps the installed tree relocatable: the library finds ONNX
  # Runtime in its own directory below, the CLI (a host of the library like
  # any other) finds the library from one directory over.
  file(RELATIVE_PATH kelvomar_bin_to_lib
       ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(kelvomar-tts PROPERTIES
    INSTALL_RPATH "$ORIGIN/${KELVOMAR_RUNTIME_SUBDIR}")
  if(TARGET kelvomar-tts-cli)
    set_target_properties(kelvomar-tts-cli PROPERTIES
      INSTALL_RPATH "$ORIGIN/${kelvomar_bin_to_lib}")
  endif()
endif()

install(TARGETS kelvomar-tts EXPORT kelvomar-tts-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/kelvomar_tts.h ${PROJECT_SOURCE_DIR}/include/kelvomar.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET kelvomar-tts-cli)
  install(TARGETS kelvomar-tts-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# ONNX Runtime travels with the library: the DLL beside the executables on
# Windows, the shared object (its SONAME link and the real file) in our
# runtime directory elsewhere. Hosts never see its headers.
# Its licence and notices go beside it, named for it.
if(WIN32)
  set(kelvomar_ort_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(kelvomar_ort_dir ${KELVOMAR_INSTALL_RUNTIMEDIR})
endif()
foreach(kelvomar_notice ${KELVOMAR_ORT_NOTICE_FILES})
  get_filename_component(kelvomar_notice_name ${kelvomar_notice} NAME)
  install(FILES ${kelvomar_notice} DESTINATION ${kelvomar_ort_dir}
          RENAME onnxruntime-${kelvomar_notice_name} COMPONENT runtime)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  install(FILES ${KELVOMAR_ORT_RUNTIME_FILES} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # For MSVC hosts: lib /def:kelvomar-tts.def makes the import library.
  install(FILES ${KELVOMAR_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
else()
  install(FILES ${KELVOMAR_ORT_RUNTIME_FILES} DESTINATION ${KELVOMAR_INSTALL_RUNTIMEDIR}
          COMPONENT runtime)
endif()

# Only the voice itself, not whatever generated it.
install(DIRECTORY ${KELVOMAR_DEMO_VOICE_DIR}/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvomar-tts/voices/demo
  FILES_MATCHING PATTERN "*.onnx" PATTERN "*.json" PATTERN "README*" PATTERN "LICENSE*")

# CMake package.
install(EXPORT kelvomar-tts-targets COMPONENT development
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
  DESTINATION ${KELVOMAR_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config file. Its paths are relative to where the file itself lies
# (${pcfiledir}), so it stays right when the prefix is moved; directories
# configured as absolute paths stay absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KELVOMAR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KELVOMAR_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH kelvomar_pc_up "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
  string(REGEX REPLACE "/$" "" kelvomar_pc_up "${kelvomar_pc_up}")
  set(KELVOMAR_PC_PREFIX "\${pcfiledir}/${kelvomar_pc_up}")
  set(KELVOMAR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KELVOMAR_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KELVOMAR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(KELVOMAR_PC_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvomar-tts.pc.in
               ${PROJECT_BINARY_DIR}/pkgconfig/kelvomar-tts.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/kelvomar-tts.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The command-line tool's manual page is installed by tools/CMakeLists.txt,
# which makes it from the option table.
