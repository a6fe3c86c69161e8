// ONNX Runtime as every voice meets it: its API table, its telemetry switched
// off, and an environment whose own lines go into the library's log.
#pragma once

#include <onnxruntime_c_api.h>

#include <string>
#include <utility>
#include <vector>

// ONNX Runtime's usage telemetry is on by default: it stores a device id and
// an event store under $HOME, logs into /tmp, queues the host's details for
// upload, and on some releases overflows the stack when the command line is
// long. This turns it off for the process (ORT_DISABLE_TELEMETRY=1) unless
// the host has set the variable to a value of its own (an empty one is no
// choice): ORT_DISABLE_TELEMETRY=0 opts in. Called before the first runtime
// call by the loader and by anything else here that creates an environment.
void runtime_telemetry_default_off();

// The API table of the version this library is built against, after the
// telemetry switch; null when the linked runtime does not offer it.
const OrtApi* runtime_api();

// Creates an environment at ORT_LOGGING_LEVEL_WARNING whose lines go through
// the library's log at their own level, plain text, and (on Windows) with the
// runtime's own telemetry switch off unless the host opted in. Null, or the
// runtime's failure status.
OrtStatus* runtime_env_create(const OrtApi* api, OrtEnv** out);

// Holds back the runtime's own lines on this thread while it lives, and
// passes them on at their level when it ends. A call whose failure the caller
// reports in a line of its own calls failed() first: the runtime's error lines
// about it say what its status message says, so they go, and the failure
// makes one error line.
struct RuntimeLinesHeld {
    std::vector<std::pair<int, std::string>> lines;
    bool failed_call = false;
    RuntimeLinesHeld* outer;

    RuntimeLinesHeld();
    RuntimeLinesHeld(const RuntimeLinesHeld&) = delete;
    RuntimeLinesHeld& operator=(const RuntimeLinesHeld&) = delete;
    ~RuntimeLinesHeld();
    void failed() { failed_call = true; }
};
