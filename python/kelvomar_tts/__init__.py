"""kelvomar-tts from Python: text to 16-bit mono audio in memory, as a stream
sentence by sentence, or in WAV files; and the HTTP service.

    from kelvomar_tts import Voice, Server

    with Voice("voices/demo/demo.onnx") as voice:      # demo.onnx.json beside it
        samples, rate = voice.synthesize("Hello world. How are you?")
        for chunk in voice.stream("A long text. Sentence by sentence."):
            play(chunk.samples, chunk.sample_rate)
        voice.speak("Hello world.", "hello.wav")
        voice.speak("Slower.", "slow.wav", speed=1.5)
        with Server(voice) as server:                  # 127.0.0.1:5002, /speak and /tts
            server.wait()                              # until /shutdown or Ctrl-C

    batch("rows.jsonl", "out", ["voices/demo/demo.onnx"])        # resumable; or client=

Everything goes through the library's native interface (include/kelvomar.h):
a Voice is one handle, any number may be open at once, and one voice may
serve several threads at once. Failures raise NativeError (a TtsError) with
the library's status code and message. Ctrl-C during a call stops it at the
next sentence and raises KeyboardInterrupt.

The library writes its diagnostics (progress and error lines) to standard
error, or to the handler given to set_log_handler().

The library is found from an explicit path (load_library(path) before the
first Voice), then the environment variable KELVOMAR_TTS_LIBRARY, then the
installed locations (see load_library).
"""

from ._batch import ManifestError, batch
from ._library import DECLARATIONS, ENV_LIBRARY, TtsError, candidates, library_path, load_library
from ._log import set_log_handler
from ._native_api import NATIVE_DECLARATIONS, NativeError
from ._server import DEFAULT_ADDRESS, DEFAULT_PORT, Server, ServerParams, serve_in_thread
from ._phonemes import Sentence
from ._synthesis import Chunk, Mark, Phoneme, Word
from ._voice import Voice

__all__ = [
    "Voice", "Chunk", "Word", "Phoneme", "Mark", "Sentence", "Server", "ServerParams", "batch", "ManifestError", "serve_in_thread", "set_log_handler", "TtsError", "NativeError",
    "load_library", "library_path", "candidates", "DECLARATIONS", "NATIVE_DECLARATIONS",
    "ENV_LIBRARY", "DEFAULT_ADDRESS", "DEFAULT_PORT",
]
__version__ = "1.0.0"
