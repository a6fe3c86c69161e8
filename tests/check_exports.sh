#!/usr/bin/env bash
# Compares the library's dynamic symbol table with the public API: the
# seven tts_ functions of kelvomar_tts.h and the kelvomar_ functions of
# kelvomar.h, and nothing else.
# NM: the nm that reads the library (a cross nm for another target).
set -euo pipefail
lib="$1"
expected="kelvomar_audio_free
kelvomar_last_error
kelvomar_set_log_callback
kelvomar_status_message
kelvomar_synth_params_default
kelvomar_synthesize
kelvomar_synthesize_stream
kelvomar_version
kelvomar_voice_espeak_voice
kelvomar_voice_free
kelvomar_voice_language
kelvomar_voice_load
kelvomar_voice_params_default
kelvomar_voice_sample_rate
kelvomar_voice_speaker_count
kelvomar_voice_speaker_id
kelvomar_voice_speaker_name
kelvomar_wav_write
tts_cleanup
tts_load_model
tts_shutdown
tts_start_server
tts_to_file
tts_to_file_clone
tts_voice_convert"
actual=$("${NM:-nm}" -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the public API:" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "exports: $(echo "$actual" | wc -l) functions, as expected"
