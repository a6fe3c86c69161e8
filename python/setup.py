"""Build glue beside pyproject.toml (which holds the metadata).

From the sources alone this builds the pure ctypes package, which uses an
installed library. scripts/build-wheel.sh stages the package with the native
library in kelvomar_tts/_native/; such a tree builds a wheel tagged for the
platform (py3-none-<platform>: ctypes needs no particular Python ABI), the
one KELVOMAR_WHEEL_PLATFORM names (the script sets the manylinux tag of the
glibc the library needs) or else this machine's."""

import os

from setuptools import setup
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
NATIVE = os.path.join(HERE, "kelvomar_tts", "_native")
HAS_NATIVE = os.path.isdir(NATIVE)

options = {}
if HAS_NATIVE:
    from wheel.bdist_wheel import bdist_wheel

    class NativeDistribution(Distribution):
        def has_ext_modules(self):
            return True

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            platform = os.environ.get("KELVOMAR_WHEEL_PLATFORM") or super().get_tag()[2]
            return ("py3", "none", platform)

    native_files = []
    for top, _dirs, files in os.walk(NATIVE):
        rel = os.path.relpath(top, os.path.join(HERE, "kelvomar_tts"))
        native_files += [os.path.join(rel, f) for f in files]
    options = {
        "distclass": NativeDistribution,
        "cmdclass": {"bdist_wheel": PlatformWheel},
        "package_data": {"kelvomar_tts": native_files},
    }

setup(**options)
