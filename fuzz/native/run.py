"""Builds the engines' libFuzzer targets with clang (ASan + UBSan) and runs them.

    python fuzz/native/run.py --seconds 60            # every target, 60 s each
    python fuzz/native/run.py --seconds 10 fold shield
    python fuzz/native/run.py --list

Each target starts from its seeds (fuzz/native/seeds/<target>/) and from the corpus it
grew in earlier runs (build/native-fuzz/corpus/<target>/). A crash, a sanitizer finding
or a broken promise stops the target; its input is kept in fuzz/artifacts/native/ and
the run exits 1. The build directory is build/native-fuzz (NATIVE_FUZZ_BUILD sets another).
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
TARGETS = ["fold", "heuristic", "shield", "phrase", "config", "classifier", "numbers", "words"]


def find_clang():
    for name in ("clang++", "clang++-19", "clang++-16", "clang++-15", "clang++-14"):
        path = shutil.which(name)
        if path:
            return path
    return None


def build(build_dir, targets, jobs):
    clang = find_clang()
    if clang is None:
        raise SystemExit("run.py: clang++ is needed (Debian: apt-get install clang libclang-rt-dev)")
    generator = ["-G", "Ninja"] if shutil.which("ninja") and not (build_dir / "Makefile").exists() else []
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
        f"-DCMAKE_CXX_COMPILER={clang}", f"-DPython_EXECUTABLE={sys.executable}",
        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZELQ_NATIVE_FUZZ=ON", "-DZELQ_ASAN=ON", "-DZELQ_UBSAN=ON",
    ]
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j", str(jobs),
                    "--target", *[f"fuzz_{t}" for t in targets]], check=True, stdout=subprocess.DEVNULL)


def run_target(build_dir, target, seconds, artifacts):
    exe = build_dir / "fuzz" / "native" / f"fuzz_{target}"
    corpus = build_dir / "corpus" / target
    corpus.mkdir(parents=True, exist_ok=True)
    seeds = HERE / "seeds" / target
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    command = [str(exe), f"-max_total_time={seconds}", "-timeout=10", "-rss_limit_mb=2048",
               "-max_len=4096", "-print_final_stats=1", f"-artifact_prefix={artifacts}/{target}-",
               str(corpus)]
    if seeds.is_dir():
        command.append(str(seeds))
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    lines = [line for line in done.stderr.splitlines() if line.startswith(("stat::number_of_executed_runs", "Done"))]
    status = "ok" if done.returncode == 0 else "FAILED"
    print(f"{target:10s} {status:6s} {' '.join(lines)}")
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-6000:])
    return done.returncode == 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("targets", nargs="*", help=f"targets to run (all by default): {', '.join(TARGETS)}")
    parser.add_argument("--seconds", type=int, default=60, help="time per target (default 60)")
    parser.add_argument("--jobs", type=int, default=4, help="build jobs (default 4)")
    parser.add_argument("--list", action="store_true", help="print the targets and exit")
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(TARGETS))
        return 0
    unknown = sorted(set(args.targets) - set(TARGETS))
    if unknown:
        parser.error(f"unknown target(s) {', '.join(unknown)}; the targets are {', '.join(TARGETS)}")
    targets = args.targets or TARGETS
    build_dir = Path(os.environ.get("NATIVE_FUZZ_BUILD", ROOT / "build" / "native-fuzz"))
    artifacts = ROOT / "fuzz" / "artifacts" / "native"
    artifacts.mkdir(parents=True, exist_ok=True)
    build(build_dir, targets, args.jobs)
    results = [run_target(build_dir, t, args.seconds, artifacts) for t in targets]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
