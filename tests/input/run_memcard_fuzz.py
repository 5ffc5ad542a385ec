#!/usr/bin/env python3
"""Runs the memory-card file fuzzer for a while from a small seed corpus.

usage: run_memcard_fuzz.py FUZZER WORK_DIR [SECONDS]

Seeds: an empty file, a short file, a formatted card, a card with extension
bytes and one with one extension byte too many. New inputs go to
WORK_DIR/corpus (recreated each run), the card files it loads under
WORK_DIR/scratch; a crash fails the test.
"""
import os
import shutil
import subprocess
import sys

SECTOR = 128
CARD = 1024 * SECTOR


def frame(head):
    data = bytearray(SECTOR)
    data[: len(head)] = head
    x = 0
    for b in data[: SECTOR - 1]:
        x ^= b
    data[SECTOR - 1] = x
    return bytes(data)


def formatted():
    image = bytearray(frame(b"MC"))
    for _ in range(15):
        image += frame(bytes([0xA0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF]))
    for _ in range(20):
        image += frame(bytes([0xFF] * 4 + [0] * 4 + [0xFF, 0xFF]))
    image += bytes(27 * SECTOR) + frame(b"MC")
    image += b"\xff" * (CARD - len(image))
    return bytes(image)


def main():
    fuzzer, work = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    shutil.rmtree(work, ignore_errors=True)
    corpus = os.path.join(work, "corpus")
    seeds = os.path.join(work, "seeds")
    os.makedirs(corpus)
    os.makedirs(seeds)
    card = formatted()
    used = bytearray(card)
    used[SECTOR] = 0x51
    for name, data in [("empty", b""), ("short", card[:300]), ("formatted", card), ("used", bytes(used)),
                       ("extension", card + b"\x5a" * 4096),
                       ("overflow", card + b"\x00" * (CARD + 1))]:
        with open(os.path.join(seeds, name), "wb") as f:
            f.write(data)
    args = [fuzzer, "-max_total_time=%d" % seconds, "-max_len=%d" % (2 * CARD + 64), "-timeout=20",
            "-rss_limit_mb=2048", "-print_final_stats=1", "-artifact_prefix=" + work + "/", corpus, seeds]
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch)
    env = dict(os.environ, TMPDIR=scratch, ASAN_OPTIONS="detect_leaks=1",
               UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    return subprocess.run(args, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
