# The library's exports, named once: every function that a public header
# declares with TTS_API. From them, at configure time: the Linux linker's
# version script, the .def file shipped for MSVC hosts, and the list the
# export checks hold the built libraries against. A new public function needs
# nothing but its prototype.
set(kelvomar_public_headers ${PROJECT_SOURCE_DIR}/include/kelvomar_tts.h
                            ${PROJECT_SOURCE_DIR}/include/kelvomar.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${kelvomar_public_headers})

set(kelvomar_exports "")
foreach(kelvomar_header ${kelvomar_public_headers})
  file(STRINGS ${kelvomar_header} kelvomar_api_lines REGEX "^TTS_API ")
  foreach(kelvomar_line IN LISTS kelvomar_api_lines)
    if(kelvomar_line MATCHES "^TTS_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
      list(APPEND kelvomar_exports ${CMAKE_MATCH_1})
    else()
      # A prototype whose name is not on its TTS_API line would go unexported.
      message(FATAL_ERROR "${kelvomar_header}: no function name on: ${kelvomar_line}")
    endif()
  endforeach()
endforeach()
list(SORT kelvomar_exports)
list(REMOVE_DUPLICATES kelvomar_exports)

set(KELVOMAR_EXPORTS_FILE ${KELVOMAR_GENERATED_DIR}/exports.txt)
set(KELVOMAR_VERSION_SCRIPT ${KELVOMAR_GENERATED_DIR}/kelvomar-tts.map)
set(KELVOMAR_DEF_FILE ${KELVOMAR_GENERATED_DIR}/kelvomar-tts.def)

string(REPLACE ";" "\n" kelvomar_list "${kelvomar_exports}")
set(kelvomar_map "{\n  global:\n")
set(kelvomar_def "")
string(APPEND kelvomar_def "; The exports of kelvomar-tts.dll, for hosts built with MSVC:\n"
       ";   lib /def:kelvomar-tts.def /out:kelvomar-tts.lib /machine:x64\n"
       "LIBRARY kelvomar-tts.dll\nEXPORTS\n")
foreach(kelvomar_name IN LISTS kelvomar_exports)
  string(APPEND kelvomar_map "    ${kelvomar_name};\n")
  string(APPEND kelvomar_def "    ${kelvomar_name}\n")
endforeach()
string(APPEND kelvomar_map "  local:\n    *;\n};\n")
# file(CONFIGURE) writes only when the text changed, so the library is not
# relinked at every configure.
file(CONFIGURE OUTPUT ${KELVOMAR_EXPORTS_FILE} CONTENT "${kelvomar_list}\n" @ONLY)
file(CONFIGURE OUTPUT ${KELVOMAR_VERSION_SCRIPT} CONTENT "${kelvomar_map}" @ONLY)
file(CONFIGURE OUTPUT ${KELVOMAR_DEF_FILE} CONTENT "${kelvomar_def}" @ONLY)
