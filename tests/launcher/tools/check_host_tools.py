#!/usr/bin/env python3
"""The launcher's host services against the system's own tools: CRC-32,
SHA-1 and SHA-256 against the check value, sha1sum and sha256sum; the
guest's port with nc holding 7778; the desktop icon through icotool; a new
memory card as the run-time's reader sees it, and an existing card left
alone (sha256sum)."""
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tool(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=60).stdout.strip()


def system(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60).stdout.split()[0]


with tempfile.TemporaryDirectory() as work:
    # Hashes: the CRC-32 check value, and random files of awkward sizes.
    check_file = os.path.join(work, "check.txt")
    with open(check_file, "wb") as f:
        f.write(b"123456789")
    check(tool("crc32", check_file) == "cbf43926", "CRC-32 of 123456789")
    for size in (0, 55, 56, 64, 1000, 65537):
        path = os.path.join(work, "r%d.bin" % size)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        check(tool("sha1", path) == system("sha1sum", path), "SHA-1 of %d random bytes" % size)
        check(tool("sha256", path) == system("sha256sum", path), "SHA-256 of %d random bytes" % size)

    # The guest's port: 7778 held by nc, so the first free one is 7779.
    nc = subprocess.Popen(["nc", "-u", "-l", "7778"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    try:
        # nc binds shortly after it starts; wait until the port reads as taken.
        for _ in range(600):
            if tool("port-free", "7778") == "0" or nc.poll() is not None:
                break
            subprocess.run(["sleep", "0.05"])
        check(tool("port-free", "7778") == "0", "nc holds 7778")
        check(tool("guest-bind") == "0.0.0.0:7779", "guest bind with 7778 taken: %s" % tool("guest-bind"))
    finally:
        nc.kill()
        nc.wait()

    # The desktop icon: four sizes at 32 bits per pixel, 285,478 bytes.
    ico = os.path.join(work, "launcher-icon.ico")
    check(subprocess.run([TOOL, "icon", ico]).returncode == 0, "icon written")
    check(os.path.getsize(ico) == 285478, "icon size %d" % os.path.getsize(ico))
    listing = subprocess.run(["icotool", "-l", ico], capture_output=True, text=True).stdout
    sizes = sorted(int(l.split("--width=")[1].split()[0]) for l in listing.splitlines() if "--width=" in l)
    check(sizes == [16, 32, 48, 256], "icotool sizes %s" % sizes)
    check(all("--bit-depth=32" in l for l in listing.splitlines() if l.strip()), "32 bpp: %s" % listing)

    # A new card: formatted and empty for the run-time's reader, the same
    # bytes as the run-time's own format; an existing file stays as it was.
    card = os.path.join(work, "card1.mcd")
    out = tool("newcard", card)
    check("result=0" in out and "exists=1 valid_header=1 used_entries=0" in out, "new card: %r" % out)
    check("same_as_runtime_format=1" in out, "the run-time's own blank card")
    with open(card, "rb") as f:
        b = f.read()
    check(len(b) == 131072 and b[0:128] == b[63 * 128:64 * 128], "131,072 bytes, frame 0 = frame 63")
    check(b[128:256] == b"\xa0" + b"\0" * 7 + b"\xff\xff" + b"\0" * 117 + b"\xa0", "frame 1")
    kept = os.path.join(work, "kept.mcd")
    with open(kept, "wb") as f:
        f.write(os.urandom(131072))
    before = system("sha256sum", kept)
    check("result=-1" in tool("newcard", kept), "an existing path is refused")
    check(system("sha256sum", kept) == before, "an existing path is left unchanged")
    check(sorted(os.listdir(work)).count("kept.mcd") == 1 and not [n for n in os.listdir(work) if "tmp" in n],
          "no temporary file left")

print("check_host_tools: %s" % ("FAIL" if failures else "PASS"))
sys.exit(1 if failures else 0)
