// Synthesis with the loaded voice: text to phonemes, IDs, the model's
// waveform, 16-bit samples and a WAV file.
#pragma once

// Speaks text into the WAV file at wav_path. speed, when positive and not
// 1, replaces the configured length scale; speaker_id < 0 feeds no speaker
// input. 0 when the file is written; -1 after a diagnostic line.
int synthesis_to_file(const char* text, const char* wav_path, float speed, int speaker_id);
