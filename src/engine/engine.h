// Loading one voice into the process-wide engine, and releasing it.
#pragma once

// Reads the voice's configuration (config_path, or model_path + ".json"),
// initialises espeak-ng from espeak_data_path and opens the model in ONNX
// Runtime. 0 when loaded; -1 after one diagnostic line.
int engine_load(const char* model_path, const char* config_path, const char* espeak_data_path);

// Releases what loading acquired, also after a failed load; safe at any time.
void engine_release();
