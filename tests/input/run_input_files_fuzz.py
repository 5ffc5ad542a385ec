#!/usr/bin/env python3
"""Runs the host-input settings-file fuzzer for a while from the shipped files.

usage: run_input_files_fuzz.py FUZZER DATA_DIR WORK_DIR [SECONDS]

Seeds: the shipped keybinds.ini and input.ini (each behind its selector
byte), an empty file of each kind, and small files with awkward lines. New
inputs go to WORK_DIR/corpus (recreated each run); a crash or a broken
invariant fails the test.
"""
import os
import shutil
import subprocess
import sys


def main():
    fuzzer, data_dir, work = sys.argv[1], sys.argv[2], sys.argv[3]
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    shutil.rmtree(work, ignore_errors=True)
    corpus = os.path.join(work, "corpus")
    seeds = os.path.join(work, "seeds")
    os.makedirs(corpus)
    os.makedirs(seeds)
    with open(os.path.join(data_dir, "keybinds.ini"), "rb") as f:
        keybinds = f.read()
    with open(os.path.join(data_dir, "input.ini"), "rb") as f:
        input_ini = f.read()
    cases = [
        ("keybinds", b"\x00" + keybinds),
        ("input", b"\x01" + input_ini),
        ("keybinds-empty", b"\x00"),
        ("input-empty", b"\x01"),
        ("keybinds-odd", b"\x00[player1\ncross=,\n[guncon]\na = Mouse1, ,\n[player05]\nup=Keypad +\n"),
        ("input-odd", b"\x01[mapping.]\n[MAPPING.AB]\ncross = a+,lefty,rsup\n[controller]\ndeadzone=-\n"),
    ]
    for name, data in cases:
        with open(os.path.join(seeds, name), "wb") as f:
            f.write(data)
    args = [fuzzer, "-max_total_time=%d" % seconds, "-max_len=65536", "-timeout=20", "-rss_limit_mb=2048",
            "-print_final_stats=1", "-artifact_prefix=" + work + "/", corpus, seeds]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1",
               SDL_VIDEODRIVER="dummy")
    return subprocess.run(args, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
