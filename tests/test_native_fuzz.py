"""Each libFuzzer target of the engines (fuzz/native) runs briefly under ASan and UBSan:
a crash, a sanitizer finding or a broken promise fails the test. ZELQ_NATIVE_FUZZ_SECONDS
sets the time per target (default 3); `python fuzz/native/run.py --seconds N` runs longer."""

import importlib.util
import os
from pathlib import Path

import pytest
from native_build import build_lock

ROOT = Path(__file__).resolve().parents[1]
_spec = importlib.util.spec_from_file_location("native_fuzz_run", ROOT / "fuzz" / "native" / "run.py")
native_fuzz = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(native_fuzz)

pytestmark = pytest.mark.slow


@pytest.fixture(scope="module")
def built():
    if native_fuzz.find_clang() is None:
        if os.environ.get("CI"):
            pytest.fail("clang++ is missing: tools/quickstart installs it for the tests")
        pytest.skip("clang++ is not installed (apt-get install clang libclang-rt-dev)")
    build_dir = ROOT / "build" / "native-fuzz"
    with build_lock(build_dir):
        native_fuzz.build(build_dir, native_fuzz.TARGETS, 4)
    return build_dir


@pytest.mark.parametrize("target", native_fuzz.TARGETS)
def test_target_keeps_its_promises(built, target, tmp_path):
    seconds = int(os.environ.get("ZELQ_NATIVE_FUZZ_SECONDS", "3"))
    assert native_fuzz.run_target(built, target, seconds, tmp_path), f"fuzz_{target} failed (see stderr)"
