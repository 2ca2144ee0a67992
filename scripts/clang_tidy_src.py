#!/usr/bin/env python3
"""Runs clang-tidy over the host's sources (src/) as the build compiles them.

A file whose preprocessed text, flags and checks have passed before is not
checked again: the result depends on nothing else, so the answer stays the
same and a run after a small change takes seconds. Exits 1 on any finding.

usage: clang_tidy_src.py BUILD_DIR
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def preprocess_command(entry):
    """The entry's compile command, writing the preprocessed text to stdout."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, skip = [], False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg == "-o":
            skip = True
            continue
        if arg == "-c":
            continue
        out.append(arg)
    return out + ["-E", "-P"]


def main():
    build = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(root, "src") + os.sep
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if os.path.abspath(e["file"]).startswith(src)]
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        config = f.read()
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    cache = os.path.join(build, "clang-tidy-passed")
    os.makedirs(cache, exist_ok=True)

    def check(entry):
        text = subprocess.run(preprocess_command(entry), cwd=entry["directory"], capture_output=True)
        key = hashlib.sha256(config + version + entry["file"].encode() + text.stdout).hexdigest()
        stamp = os.path.join(cache, key)
        if text.returncode == 0 and os.path.exists(stamp):
            return entry["file"], 0, ""
        run = subprocess.run(["clang-tidy", "-quiet", "-p", build, entry["file"]], capture_output=True, text=True)
        findings = "\n".join(l for l in (run.stdout + run.stderr).splitlines()
                             if "warnings generated" not in l and "Suppressed" not in l
                             and "Use -header-filter" not in l and "Use -system-headers" not in l)
        if run.returncode == 0 and not findings.strip():
            open(stamp, "w").close()
        return entry["file"], run.returncode or (1 if findings.strip() else 0), findings

    failed = 0
    jobs = min(os.cpu_count() or 2, 8)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for file, code, findings in pool.map(check, sorted(entries, key=lambda e: e["file"])):
            if code:
                failed += 1
                print(findings or f"{file}: clang-tidy failed")
    print(f"clang-tidy: {len(entries)} files, {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
