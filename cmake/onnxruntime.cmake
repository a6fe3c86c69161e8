# Finds an ONNX Runtime release laid out as include/ and lib/ (bin/ for the
# Windows DLL) and copies its shared library beside our outputs.
#
# ONNXRUNTIME_ROOT: any installed release; defaults to what scripts/setup.sh
# unpacks into the user's cache.
if(DEFINED ENV{KELVOMAR_CACHE})
  set(kelvomar_default_cache "$ENV{KELVOMAR_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(kelvomar_default_cache "$ENV{XDG_CACHE_HOME}/kelvomar-tts")
else()
  set(kelvomar_default_cache "$ENV{HOME}/.cache/kelvomar-tts")
endif()
set(ONNXRUNTIME_ROOT "${kelvomar_default_cache}/onnxruntime-1.31.1"
    CACHE PATH "Root of an ONNX Runtime release (include/, lib/)")

# A path found under another root is stale once the root changes.
foreach(kelvomar_ort_var ONNXRUNTIME_INCLUDE_DIR ONNXRUNTIME_LIBRARY ONNXRUNTIME_DLL)
  if(DEFINED CACHE{${kelvomar_ort_var}})
    string(FIND "${${kelvomar_ort_var}}" "${ONNXRUNTIME_ROOT}/" kelvomar_ort_at)
    if(NOT kelvomar_ort_at EQUAL 0)
      unset(${kelvomar_ort_var} CACHE)
    endif()
  endif()
endforeach()

find_path(ONNXRUNTIME_INCLUDE_DIR onnxruntime_c_api.h
  PATHS ${ONNXRUNTIME_ROOT}/include ${ONNXRUNTIME_ROOT}/include/onnxruntime
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ONNXRUNTIME_INCLUDE_DIR)
  message(FATAL_ERROR "ONNX Runtime headers not found under ONNXRUNTIME_ROOT=${ONNXRUNTIME_ROOT}. "
                      "Run scripts/setup.sh, or pass -DONNXRUNTIME_ROOT=DIR.")
endif()

add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ONNXRUNTIME_INCLUDE_DIR})

if(WIN32)
  find_file(ONNXRUNTIME_DLL onnxruntime.dll
    PATHS ${ONNXRUNTIME_ROOT}/bin ${ONNXRUNTIME_ROOT}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ONNXRUNTIME_DLL)
    message(FATAL_ERROR "onnxruntime.dll not found under ${ONNXRUNTIME_ROOT}")
  endif()
  # MinGW's linker links against a DLL directly; no import library is needed.
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ONNXRUNTIME_DLL} IMPORTED_IMPLIB ${ONNXRUNTIME_DLL})
  file(COPY ${ONNXRUNTIME_DLL} DESTINATION ${KELVOMAR_OUTPUT_DIR})
  set(KELVOMAR_ORT_RUNTIME_FILES ${ONNXRUNTIME_DLL})
else()
  find_file(ONNXRUNTIME_LIBRARY libonnxruntime.so.1
    PATHS ${ONNXRUNTIME_ROOT}/lib ${ONNXRUNTIME_ROOT}/lib64 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ONNXRUNTIME_LIBRARY)
    message(FATAL_ERROR "libonnxruntime.so.1 not found under ${ONNXRUNTIME_ROOT}/lib")
  endif()
  get_filename_component(kelvomar_ort_real ${ONNXRUNTIME_LIBRARY} REALPATH)
  get_filename_component(kelvomar_ort_real_name ${kelvomar_ort_real} NAME)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ONNXRUNTIME_LIBRARY} IMPORTED_SONAME libonnxruntime.so.1)
  file(COPY ${kelvomar_ort_real} DESTINATION ${KELVOMAR_OUTPUT_DIR})
  if(NOT kelvomar_ort_real_name STREQUAL "libonnxruntime.so.1")
    file(CREATE_LINK ${kelvomar_ort_real_name} ${KELVOMAR_OUTPUT_DIR}/libonnxruntime.so.1 SYMBOLIC)
  endif()
  set(KELVOMAR_ORT_RUNTIME_FILES ${kelvomar_ort_real} ${ONNXRUNTIME_LIBRARY})
endif()

# The runtime's licence and notices, installed beside it. A root without them
# (a hand-made one) still builds.
set(KELVOMAR_ORT_NOTICE_FILES "")
foreach(kelvomar_ort_notice LICENSE ThirdPartyNotices.txt)
  if(EXISTS ${ONNXRUNTIME_ROOT}/${kelvomar_ort_notice})
    list(APPEND KELVOMAR_ORT_NOTICE_FILES ${ONNXRUNTIME_ROOT}/${kelvomar_ort_notice})
  else()
    message(WARNING "${ONNXRUNTIME_ROOT}/${kelvomar_ort_notice} not found; it will not be installed")
  endif()
endforeach()
