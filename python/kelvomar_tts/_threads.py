"""Long library calls on threads of their own, so that the caller's thread
waits in Python, where Ctrl-C reaches it: a call made on it directly would
take the KeyboardInterrupt only when the library returns, or lose it in a
log callback that happens to run Python code on that thread.

The threads are kept and reused: glibc gives each new thread a heap of its
own, and memory that a voice's first run took from a short-lived thread's
heap stays with the process after the voice is freed."""

import os
import queue
import signal
import threading

_SLICE = 0.25  # seconds; Windows interrupts a lock wait only when it times out

_idle = []  # workers waiting for a call
_idle_lock = threading.Lock()


class _Worker:
    def __init__(self):
        self.jobs = queue.SimpleQueue()
        self.thread = threading.Thread(target=self._serve, name="kelvomar-tts worker",
                                       daemon=True)
        self.thread.start()

    def _serve(self):
        block_signals()
        while True:
            call = self.jobs.get()
            call._body()
            # Idle again before the caller wakes, so that its next call finds
            # this worker rather than starting another.
            with _idle_lock:
                _idle.append(self)
            call._done.set()
            call = None  # an idle worker holds nothing of the last call (a voice)


def block_signals():
    """Keeps Ctrl-C and SIGTERM off the calling thread, so that they wake the
    main thread at once (Python handles signals there only) and never
    interrupt the library's own waits."""
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})


def _reset_after_fork():
    # The child has none of the parent's threads.
    global _idle, _idle_lock
    _idle, _idle_lock = [], threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_reset_after_fork)


class Call:
    """fn() running on a worker thread; wait() gives its result."""

    def __init__(self, fn):
        self._fn = fn
        self._result = None
        self._error = None
        self._done = threading.Event()
        with _idle_lock:
            worker = _idle.pop() if _idle else None
        if worker is None:
            worker = _Worker()
        worker.jobs.put(self)

    def _body(self):
        try:
            self._result = self._fn()
        except BaseException as e:  # handed to the waiting thread
            self._error = e
        finally:
            self._fn = None

    def alive(self):
        return not self._done.is_set()

    def join(self, timeout=None):
        self._done.wait(timeout)

    def wait(self, on_interrupt=None, after_interrupt=None):
        """Waits for fn and returns its result or raises its exception. An
        exception while waiting (KeyboardInterrupt) first runs on_interrupt()
        (to stop fn early), waits for fn to end, passes fn's result to
        after_interrupt() (to release it), and is then raised."""
        try:
            while not self._done.wait(_SLICE):
                pass
        except BaseException:
            if on_interrupt is not None:
                on_interrupt()
            self._done.wait()
            if after_interrupt is not None and self._error is None:
                after_interrupt(self._result)
            raise
        if self._error is not None:
            raise self._error
        return self._result


def call(fn, **handlers):
    """Runs fn() on a worker thread and waits for it (see Call.wait)."""
    return Call(fn).wait(**handlers)
