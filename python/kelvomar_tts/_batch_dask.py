"""batch() on a Dask cluster: a worker plugin loads the voices once in each
worker process, rows are tasks, and their output lines come back to the
caller as they finish, who appends them to the output manifest."""

from distributed import WorkerPlugin, as_completed, get_worker

from ._batch import speak_row


class VoicesPlugin(WorkerPlugin):
    """Loads the batch's voices when a worker starts (or joins later), and
    frees them when it stops."""

    name = "kelvomar-tts-voices"

    def __init__(self, models, threads, espeak_data):
        self.models, self.threads, self.espeak_data = list(models), threads, espeak_data

    def setup(self, worker):
        from ._voice import Voice
        voices = {}
        for model in self.models:
            voice = Voice(model, espeak_data=self.espeak_data, threads=self.threads)
            voices[voice.id] = voice
        worker.kelvomar_voices = voices

    def teardown(self, worker):
        for voice in getattr(worker, "kelvomar_voices", {}).values():
            voice.close()


def _speak_on_worker(job, out_dir):
    return speak_row(get_worker().kelvomar_voices[job["voice"]], job, out_dir)


def run_on_cluster(client, jobs, out_dir, models, threads, espeak_data):
    """Yields each job's output line as its task finishes."""
    client.register_worker_plugin(VoicesPlugin(models, threads, espeak_data),
                                  name=VoicesPlugin.name)
    # pure=False: a row is spoken each time it is asked for, never taken
    # from an earlier run's result.
    futures = client.map(_speak_on_worker, jobs, out_dir=out_dir, pure=False)
    try:
        for future in as_completed(futures):
            yield future.result()
    finally:
        client.cancel(futures)
