# The Debian package (cpack -G DEB, or scripts/build-deb.sh): what
# cmake/install.cmake installs, under the configured prefix, which for a
# package is /usr (the library then goes to /usr/lib/<multiarch>, ONNX Runtime
# to /usr/lib/<multiarch>/kelvomar-tts/).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvomar-tts)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelvomar-tts developers")
set(CPACK_PACKAGE_CONTACT "kelvomar-tts developers <kelvomar-tts@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-to-speech library with a plain C interface, and its tool")
set(CPACK_PACKAGE_DESCRIPTION
  "kelvomar-tts turns text into 16-bit mono WAV files with a VITS-style ONNX
voice. The package holds the shared library, its C header, CMake and
pkg-config files, the kelvomar-tts command-line tool (which also runs a small
HTTP service), a demo voice, and a private copy of ONNX Runtime.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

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
# espeak-ng is opened with dlopen when a voice loads, so dpkg-shlibdeps cannot
# see it; everything linked is found by dpkg-shlibdeps, ONNX Runtime in our
# own directory.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libespeak-ng1, espeak-ng-data")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_INSTALL_PREFIX}/${KELVOMAR_INSTALL_RUNTIMEDIR})
# A shlibs file for packages built against ours. The loader's cache learns
# of the library, and forgets it, through dpkg's ldconfig trigger (CPack's
# maintainer scripts call ldconfig too).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

# Debian's copyright file: our licence, the demo voice's (it holds speech
# recorded from espeak-ng), and the runtime's for the copy of it in our runtime
# directory (its notices are installed beside it).
set(kelvomar_copyright ${PROJECT_BINARY_DIR}/debian/copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kelvomar_license)
set(kelvomar_copyright_text "kelvomar-tts ${PROJECT_VERSION}

Everything in this package but the demo voice and ONNX Runtime:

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
install(FILES ${kelvomar_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
