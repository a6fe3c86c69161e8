# The Debian packages (cpack -G DEB, or scripts/build-deb.sh), one for each
# install component (cmake/install.cmake):
#   libkelvomar-tts1     runtime: the library and its private ONNX Runtime
#   libkelvomar-tts-dev  development: header, link, CMake and pkg-config files
#   kelvomar-tts         tool: the CLI, its manual page, the demo voice, the
#                        examples and, with KELVOMAR_DEBIAN_PACKAGE, the
#                        systemd units, /etc/kelvomar-tts/serve.conf and the
#                        maintainer scripts that run the service
# For the prefix /usr the library goes to /usr/lib/<multiarch>, ONNX Runtime
# to /usr/lib/<multiarch>/kelvomar-tts/. cmake/debian/ holds each package's
# control files and the changelog, whose first entry gives the packages'
# version and maintainer.
option(KELVOMAR_DEBIAN_PACKAGE
       "Install the files only a Debian package carries (units, /etc, per-package docs)" OFF)

set(kelvomar_debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set(kelvomar_pkg_runtime libkelvomar-tts1)
set(kelvomar_pkg_development libkelvomar-tts-dev)
set(kelvomar_pkg_tool kelvomar-tts)

# "NAME (UPSTREAM-REVISION) ..." on the first line, " -- MAINTAINER  DATE"
# closing the entry: read so that neither is written twice.
file(STRINGS ${kelvomar_debian_dir}/changelog kelvomar_changelog_lines)
list(GET kelvomar_changelog_lines 0 kelvomar_changelog_head)
if(NOT kelvomar_changelog_head MATCHES "^kelvomar-tts \\(([^-)]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: first line is not 'kelvomar-tts (VERSION-REVISION) ...'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog names ${CMAKE_MATCH_1}; the project is ${PROJECT_VERSION}: "
                      "add an entry for the new version")
endif()
set(kelvomar_debian_revision ${CMAKE_MATCH_2})
foreach(kelvomar_line IN LISTS kelvomar_changelog_lines)
  if(kelvomar_line MATCHES "^ -- (.+ <[^>]+>)  ")
    set(kelvomar_debian_maintainer ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvomar-tts)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelvomar-tts developers")
set(CPACK_PACKAGE_CONTACT ${kelvomar_debian_maintainer})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${kelvomar_debian_revision})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The target's architecture, not the build machine's (a cross-build for arm64
# on amd64 packs an arm64 package).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ONNX Runtime in our own directory; and for the tool, whatever it links of
# the runtime package, which dpkg-shlibdeps finds in the build tree (the
# dependency on that package is the component dependency above).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_INSTALL_PREFIX}/${KELVOMAR_INSTALL_RUNTIMEDIR} ${PROJECT_BINARY_DIR}/bin)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${kelvomar_pkg_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# espeak-ng is opened with dlopen when a voice loads, so dpkg-shlibdeps cannot
# see it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libespeak-ng1, espeak-ng-data")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "text-to-speech library with a plain C interface
kelvomar-tts turns text into 16-bit mono speech with a VITS-style ONNX
voice: espeak-ng gives the phonemes, ONNX Runtime runs the model on the CPU.
This package holds the shared library and a private copy of ONNX Runtime.")
# A shlibs file for packages built against ours. The loader's cache learns
# of the library, and forgets it, through dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${kelvomar_debian_dir}/${kelvomar_pkg_runtime}/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${kelvomar_pkg_development})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "text-to-speech library with a plain C interface (development files)
kelvomar-tts turns text into 16-bit mono speech with a VITS-style ONNX
voice. This package holds the C header, the link to the library and the
CMake and pkg-config files to build programs against it.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${kelvomar_pkg_tool})
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "text-to-speech tool and HTTP service
kelvomar-tts speaks text into audio files with a VITS-style ONNX voice and
serves the same over HTTP. This package holds the command-line tool, its
manual page, a demo voice and examples.")

# Debian's copyright file: our licence, the demo voice's (it holds speech
# recorded from espeak-ng), and the runtime's for the copy of it in our runtime
# directory (its notices are installed beside it).
set(kelvomar_copyright ${PROJECT_BINARY_DIR}/debian/copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kelvomar_license)
set(kelvomar_copyright_text "kelvomar-tts ${PROJECT_VERSION}

Everything in these packages but the demo voice and ONNX Runtime:

${kelvomar_license}
The demo voice, ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/kelvomar-tts/voices/demo/demo.onnx,
holds speech recorded from espeak-ng and is licensed GPL-3.0-or-later (see
its README.md and LICENSE beside it, and /usr/share/common-licenses/GPL-3). Its
source is tools/make_speech_voice.py in the kelvomar-tts sources, with
espeak-ng's source and data.
")
set(kelvomar_ort_license ${KELVOMAR_ORT_NOTICE_FILES})
list(FILTER kelvomar_ort_license INCLUDE REGEX "/LICENSE$")
if(kelvomar_ort_license)
  file(READ ${kelvomar_ort_license} kelvomar_ort_license_text)
  string(APPEND kelvomar_copyright_text "
ONNX Runtime, in ${CMAKE_INSTALL_PREFIX}/${KELVOMAR_INSTALL_RUNTIMEDIR}/ (its third-party
notices are in onnxruntime-ThirdPartyNotices.txt there):

${kelvomar_ort_license_text}")
endif()
file(WRITE ${kelvomar_copyright} "${kelvomar_copyright_text}")

if(KELVOMAR_DEBIAN_PACKAGE)
  # Each package's own copyright and changelog, the changelog compressed
  # without a name or time stamp inside (the same bytes on every build).
  set(kelvomar_changelog_gz ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  find_program(KELVOMAR_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${kelvomar_changelog_gz}
    COMMAND ${KELVOMAR_GZIP} -9n -c ${kelvomar_debian_dir}/changelog > ${kelvomar_changelog_gz}
    DEPENDS ${kelvomar_debian_dir}/changelog VERBATIM)
  add_custom_target(kelvomar-debian-changelog ALL DEPENDS ${kelvomar_changelog_gz})
  foreach(kelvomar_component runtime development tool)
    set(kelvomar_pkg ${kelvomar_pkg_${kelvomar_component}})
    install(FILES ${kelvomar_copyright} ${kelvomar_changelog_gz}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${kelvomar_pkg} COMPONENT ${kelvomar_component})
  endforeach()
  install(FILES ${kelvomar_debian_dir}/${kelvomar_pkg_runtime}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${kelvomar_pkg_runtime}
          COMPONENT runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${kelvomar_pkg_tool}/examples COMPONENT tool)

  # The system service: its unit and the template for more instances, made
  # from one file; the configuration, made from the option table; the user
  # and the service's life in the maintainer scripts.
  if(NOT TARGET kelvomar-tts-serve-conf)
    message(FATAL_ERROR "KELVOMAR_DEBIAN_PACKAGE needs the tool built on this machine (KELVOMAR_BUILD_TOOLS)")
  endif()
  set(kelvomar_tool_debian ${kelvomar_debian_dir}/${kelvomar_pkg_tool})
  set(kelvomar_units ${PROJECT_BINARY_DIR}/debian/kelvomar-tts.service
                     ${PROJECT_BINARY_DIR}/debian/kelvomar-tts@.service)
  set(KELVOMAR_UNIT_ABOUT "kelvomar-tts.service: the kelvomar-tts HTTP service as a system service.")
  set(KELVOMAR_UNIT_DESCRIPTION "kelvomar-tts text-to-speech HTTP service")
  set(KELVOMAR_UNIT_CONFIG /etc/kelvomar-tts/serve.conf)
  configure_file(${kelvomar_tool_debian}/service.in ${PROJECT_BINARY_DIR}/debian/kelvomar-tts.service @ONLY)
  set(KELVOMAR_UNIT_ABOUT
      "kelvomar-tts@.service: more instances of the service, kelvomar-tts@NAME reading serve-NAME.conf.")
  set(KELVOMAR_UNIT_DESCRIPTION "kelvomar-tts text-to-speech HTTP service %i")
  set(KELVOMAR_UNIT_CONFIG /etc/kelvomar-tts/serve-%i.conf)
  configure_file(${kelvomar_tool_debian}/service.in ${PROJECT_BINARY_DIR}/debian/kelvomar-tts@.service @ONLY)
  install(FILES ${kelvomar_units} DESTINATION /lib/systemd/system COMPONENT tool)

  set(kelvomar_serve_conf ${PROJECT_BINARY_DIR}/debian/serve.conf)
  add_custom_command(OUTPUT ${kelvomar_serve_conf}
    COMMAND kelvomar-tts-serve-conf ${kelvomar_tool_debian}/serve.conf.in ${kelvomar_serve_conf}
    DEPENDS kelvomar-tts-serve-conf ${kelvomar_tool_debian}/serve.conf.in VERBATIM)
  add_custom_target(kelvomar-debian-serve-conf ALL DEPENDS ${kelvomar_serve_conf})
  install(FILES ${kelvomar_serve_conf} DESTINATION /etc/kelvomar-tts COMPONENT tool)
  # As shipped, beside the guide that explains it.
  install(FILES ${kelvomar_serve_conf} ${PROJECT_SOURCE_DIR}/docs/serving.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${kelvomar_pkg_tool} COMPONENT tool)
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
      ${kelvomar_tool_debian}/postinst ${kelvomar_tool_debian}/prerm ${kelvomar_tool_debian}/postrm
      ${kelvomar_tool_debian}/conffiles)
else()
  install(FILES ${kelvomar_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

include(CPack)
