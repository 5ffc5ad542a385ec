#!/usr/bin/env python3
"""The disc reader against the real disc tools, on the shared test disc.

  check_disc_tools.py FIXTURE_DIR DISC_PROBE CHD_FORGE

- disc_probe --ls of every container equals isoinfo -l of disc.iso (names
  without ";1", sizes, extents); ReadFile("system.cnf") equals isoinfo -x; the
  boot executable equals tail -c +2049 of the EXE;
- the raw single file counts size / 2352 sectors whose user data is dd's
  2,048-byte blocks of disc.iso; cooked images give no raw sector;
- the 3-track sheet's track starts are cd-info's LSNs, with the sheet-only
  PREGAP of track 3 laid out as 150 zero sectors (cd-info does not lay it out);
- the hunk data of every compressed CHD hashes to chdman info's Data SHA1;
- a flipped map byte, chdman createraw -hs 4096 -us 512, a TYPE rewritten by
  chdman addmeta and a CHD that needs its parent are refused;
- the cdzl files our re-packer writes pass chdman verify (its cdzs files are
  the same but for the codec, which this chdman lacks).
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

FAILS = []


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what)


def run(*cmd, ok=True):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if ok and r.returncode != 0:
        raise SystemExit("command failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    return r


def isoinfo_listing(iso):
    out = run("isoinfo", "-l", "-i", iso).stdout.decode()
    entries = set()
    folder = ""
    for line in out.splitlines():
        m = re.match(r"Directory listing of /(.*)$", line)
        if m:
            folder = m.group(1)
            continue
        m = re.match(r"^[d-]\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+.*\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$", line)
        if not m:
            continue
        size, lba, name = int(m.group(1)), int(m.group(2)), m.group(3)
        if name in (".", ".."):
            continue
        entries.add((folder + name.split(";")[0], size, lba))
    return entries


def probe_listing(probe, image):
    out = run(probe, "--ls", image).stdout.decode()
    entries = set()
    for line in out.splitlines():
        name, size, lba = line.split("\t")
        entries.add((name, int(size), int(lba)))
    return entries


def main():
    fx, probe, forge = sys.argv[1:4]
    p = lambda name: os.path.join(fx, name)
    facts = dict(line.strip().split("=", 1) for line in open(p("fixture.txt")) if "=" in line)
    exe = p(os.path.join("stage", facts["boot_name"]))

    containers = ["disc.iso", "disc.bin", "disc.cue", "mode1.cue", "tracks.cue"] + sorted(
        n for n in os.listdir(fx) if n.endswith(".chd"))
    expected = isoinfo_listing(p("disc.iso"))
    check(len(expected) >= 4, "isoinfo lists the volume")
    cnf = run("isoinfo", "-i", p("disc.iso"), "-x", "/SYSTEM.CNF;1").stdout
    check(b"BOOT = cdrom:\\" in cnf and b"\r\n" in cnf, "SYSTEM.CNF has a CR LF BOOT line")
    with open(exe, "rb") as f:
        text = f.read()[2048:]
    tail = run("tail", "-c", "+2049", exe).stdout
    check(tail == text, "tail -c +2049 is the EXE after its header")
    for c in containers:
        check(probe_listing(probe, p(c)) == expected, "listing of %s equals isoinfo -l" % c)
        check(run(probe, "--cat", p(c), "system.cnf").stdout == cnf, "SYSTEM.CNF of %s equals isoinfo -x" % c)
        check(run(probe, "--boot", p(c)).stdout == tail, "boot executable of %s" % c)

    # The raw single file and the cooked one.
    sectors = os.path.getsize(p("disc.bin")) // 2352
    info = run(probe, "--info", p("disc.bin")).stdout.decode()
    check("sectors=%d\n" % sectors in info, "disc.bin counts size / 2352 sectors")
    user = run(probe, "--user", p("disc.bin")).stdout
    check(len(user) == sectors * 2048, "every sector of disc.bin reads")
    for n in (0, 16, 17, sectors - 1):
        block = run("dd", "if=" + p("disc.iso"), "bs=2048", "skip=%d" % n, "count=1", "status=none").stdout
        check(user[n * 2048:(n + 1) * 2048] == block, "ReadSector(%d) of disc.bin equals dd" % n)
    for c in ("disc.iso", "iso_mode1.chd", "iso_form1.chd", "m2336.chd"):
        check(run(probe, "--raw-count", p(c)).stdout.strip() == b"0", "no raw sector from cooked %s" % c)

    # Track starts against cd-info.
    out = run("cd-info", "--no-device-info", "--cue-file", p("tracks.cue"), ok=False).stdout.decode()
    lsn = {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"^\s*(\d+): \d\d:\d\d:\d\d\s+(\d+)", out, re.M)}
    info = run(probe, "--info", p("tracks.cue")).stdout.decode()
    ours = {int(m.group(1)): (int(m.group(2)), int(m.group(3)))
            for m in re.finditer(r"track (\d+) \w+ start=(\d+) pregap=(\d+)", info)}
    check(sorted(ours) == [1, 2, 3] and 1 in lsn and 2 in lsn and 3 in lsn, "three tracks: %s %s" % (ours, lsn))
    if not FAILS:
        check(ours[1][0] == lsn[1] and ours[2][0] == lsn[2], "tracks 1 and 2 start at cd-info's LSNs")
        check(ours[2][1] == ours[2][0] - 150, "track 2's INDEX 00 lies 150 sectors before its start")
        check(ours[3][0] == lsn[3] + 150 and ours[3][1] == lsn[3], "track 3 starts after 150 inserted sectors")
        raw = run(probe, "--raw", p("tracks.cue")).stdout
        gap = raw[ours[3][1] * 2352:ours[3][0] * 2352]
        check(len(gap) == 150 * 2352 and gap == bytes(len(gap)), "the 150 inserted sectors are zeros")
        check(len(raw) // 2352 == lsn[170] + 150, "the sheet's disc ends 150 sectors after cd-info's lead-out")

    # Hunk data against chdman's Data SHA1.
    for c in sorted(n for n in os.listdir(fx) if n.endswith(".chd")):
        # This chdman cannot open cdzs files: compare those with the file
        # they were re-packed from.
        source = c.replace("_cdzs", "") if "_cdzs" in c else c
        m = re.search(r"Data SHA1:\s+([0-9a-f]{40})", run("chdman", "info", "-i", p(source)).stdout.decode())
        if not m:
            continue  # uncompressed files carry no checksum
        digest = hashlib.sha1(run(probe, "--hunks", p(c)).stdout).hexdigest()
        check(digest == m.group(1), "hunk data of %s hashes to chdman's Data SHA1" % c)

    with tempfile.TemporaryDirectory(prefix="kestralon-chdtools-") as tmp:
        t = lambda name: os.path.join(tmp, name)
        # A flipped byte in the compressed map.
        data = bytearray(open(p("tracks.chd"), "rb").read())
        map_offset = int.from_bytes(data[40:48], "big")
        data[map_offset + 16 + 20] ^= 0x04
        open(t("map.chd"), "wb").write(data)
        r = run(probe, "--info", t("map.chd"), ok=False)
        check(r.returncode == 1 and b"CRC" in r.stderr, "a flipped map byte is refused: %s" % r.stderr)
        # A raw (non-CD) CHD.
        run("chdman", "createraw", "-f", "-i", p("disc.iso"), "-o", t("raw.chd"), "-hs", "4096", "-us", "512")
        r = run(probe, "--info", t("raw.chd"), ok=False)
        check(r.returncode == 1 and b"hunk size" in r.stderr, "a raw CHD is refused: %s" % r.stderr)
        # A TYPE rewritten (chdman rewrites metadata of uncompressed files only).
        run("chdman", "createcd", "-f", "-c", "none", "-i", p("disc.cue"), "-o", t("meta.chd"))
        run("chdman", "addmeta", "-i", t("meta.chd"), "-t", "CHT2", "-ix", "0", "-vt",
            "TRACK:1 TYPE:MODE9_RAW SUBTYPE:NONE FRAMES:%s PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"
            % facts["data_sectors"])
        r = run(probe, "--info", t("meta.chd"), ok=False)
        check(r.returncode == 1 and b"MODE9_RAW" in r.stderr, "a rewritten TYPE is refused: %s" % r.stderr)
        # A child of a parent CHD.
        run("chdman", "createcd", "-f", "-i", p("tracks.cue"), "-o", t("child.chd"), "-op", p("tracks.chd"))
        r = run(probe, "--info", t("child.chd"), ok=False)
        check(r.returncode == 1 and b"parent" in r.stderr, "a CHD needing its parent is refused: %s" % r.stderr)
        # The re-packer's format, checked by chdman.
        run(forge, "cdzl", p("tracks.chd"), t("forged.chd"))
        r = run("chdman", "verify", "-i", t("forged.chd"), ok=False)
        out = r.stdout + r.stderr
        check(r.returncode == 0 and b"Raw SHA1 verification successful" in out, "chdman verifies the re-packed file")

    if FAILS:
        print("%d check(s) failed" % len(FAILS))
        return 1
    print("all disc tool checks passed (%d containers)" % len(containers))
    return 0


if __name__ == "__main__":
    sys.exit(main())
