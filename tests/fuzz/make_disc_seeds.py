#!/usr/bin/env python3
"""Remakes the checked-in seeds of the disc fuzz targets from the shared test
disc (build/fixtures/disc/basic) and the test-only CHD re-packer:

  make_disc_seeds.py build/fixtures/disc/basic build/tests/disc/chd_forge tests/fuzz

fuzz_cue_sheet/seeds: the test disc's cue sheets and a few more shapes: sheets
that cannot describe a CD (bad_*.cue, which the reader refuses by their line)
and what real sheets carry (real_*.cue, lines the layout does not take among
them);
fuzz_chd/seeds: small CHD files (two tracks of 8 and 12 sectors, one frame per
hunk) with each codec and the cooked track types; fuzz_iso9660/seeds: the
volume from LBA 16 to its last file.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    fx, forge, out = sys.argv[1:4]
    seeds = {"cue": "fuzz_cue_sheet", "chd": "fuzz_chd", "iso9660": "fuzz_iso9660"}
    for d in seeds:
        shutil.rmtree(os.path.join(out, seeds[d], "seeds"), ignore_errors=True)
        os.makedirs(os.path.join(out, seeds[d], "seeds"))

    for name in os.listdir(fx):
        if name.endswith(".cue"):
            shutil.copyfile(os.path.join(fx, name), os.path.join(out, seeds["cue"], "seeds", name))
    extra = {
        "postgap.cue": 'FILE "a.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n  POSTGAP 00:00:02\n'
                       ' TRACK 02 AUDIO\n  PREGAP 00:00:01\n  INDEX 00 00:00:03\n  INDEX 01 00:00:04\n',
        "two_files.cue": 'FILE "a.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n'
                         'FILE "Track 01.bin" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n',
        "cooked.cue": 'FILE disc.iso BINARY\r\n TRACK 01 MODE1/2048\r\n  INDEX 01 00:00:00\r\n',
    }
    head = 'FILE "a.bin" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n'
    extra.update({
        "bad_119_tracks.cue": 'FILE "a.bin" BINARY\n' + "".join(
            "TRACK %02d AUDIO\nINDEX 01 00:00:%02d\n" % (t, min(t - 1, 5)) for t in range(1, 120)),
        "bad_track_twice.cue": head + "TRACK 01 AUDIO\nINDEX 01 00:00:03\n",
        "bad_track_order.cue": head + "TRACK 03 AUDIO\nINDEX 01 00:00:03\n",
        "bad_track_zero.cue": 'FILE "a.bin" BINARY\nTRACK 00 MODE2/2352\nINDEX 01 00:00:00\n',
        "bad_index_fit.cue": head + "TRACK 02 AUDIO\nINDEX 01 99999999999:00:00\n",
        "bad_index_time.cue": head + "TRACK 02 AUDIO\nINDEX 01 00:60:00\n",
        "bad_pregap_fit.cue": head + "TRACK 02 AUDIO\nPREGAP 00:-1:00\nINDEX 01 00:00:03\n",
        "bad_index00_after.cue": head + "TRACK 02 AUDIO\nINDEX 01 00:00:04\nINDEX 00 00:00:02\n",
        "bad_file_no_track.cue": head + 'FILE "disc.bin" BINARY\n',
        "bad_no_index01.cue": head + 'TRACK 02 AUDIO\nINDEX 00 00:00:02\nFILE "disc.bin" BINARY\nINDEX 01 00:00:00\n',
        "real_annotated.cue": "\ufeffREM GENRE Game\r\nREM DATE 1998\r\nCATALOG 0000000000000\r\n"
                              'CDTEXTFILE "a.cdt"\r\nPERFORMER "Studio"\r\nTITLE "Game"\r\nSONGWRITER "Composer"\r\n'
                              'FILE "a.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    FLAGS DCP\r\n    INDEX 01 00:00:00\r\n'
                              '    POSTGAP 00:00:10\r\n  TRACK 02 AUDIO\r\n    TITLE "Song"\r\n    ISRC ABCDE1234567\r\n'
                              "    PREGAP 00:00:20\r\n    INDEX 01 00:00:02\r\n    INDEX 02 00:00:04\r\n",
        "real_unknown_command.cue": 'FILE "a.bin" BINARY\nARRANGER "Someone"\n  TRACK 01 MODE2/2352\n'
                                    "    INDEX 01 00:00:00\n",
        "real_skipped_lines.cue": 'PREGAP 00:00:02\nFILE "a.bin" BINARY\nINDEX 01 00:00:00\nTRACK 01 MODE2/2352\n'
                                  "POSTGAP 00:00:02\nINDEX 01 00:00:00\nINDEX 01 00:00:01\nINDEX 02 00:00:02\n"
                                  "PREGAP 00:00:02\nTRACK 02 AUDIO\nINDEX 01 00:00:03\n",
    })
    for name, text in extra.items():
        with open(os.path.join(out, seeds["cue"], "seeds", name), "w", newline="", encoding="utf-8") as f:
            f.write(text)

    tmp = tempfile.mkdtemp()
    with open(os.path.join(fx, "disc.bin"), "rb") as f:
        data = f.read()[16 * 2352:24 * 2352]
    with open(os.path.join(fx, "tracks.bin"), "rb") as f:
        f.seek(int(dict(l.strip().split("=", 1) for l in open(os.path.join(fx, "fixture.txt")))["track2_index00"]) * 2352)
        audio = f.read(12 * 2352)
    with open(os.path.join(tmp, "tiny.bin"), "wb") as f:
        f.write(data + audio)
    with open(os.path.join(tmp, "tiny.cue"), "w") as f:
        f.write('FILE "tiny.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n'
                ' TRACK 02 AUDIO\n  INDEX 00 00:00:08\n  INDEX 01 00:00:10\n')
    # One frame per hunk: chdman writes a map it cannot read itself when a
    # file has only a few hunks.
    chd = ["chdman", "createcd", "-f", "-hs", "2448", "-i", os.path.join(tmp, "tiny.cue")]
    subprocess.run(chd + ["-o", os.path.join(out, seeds["chd"], "seeds", "tiny.chd")], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    for codec in ("cdlz", "cdzl", "cdfl", "none"):
        subprocess.run(chd + ["-c", codec, "-o", os.path.join(out, seeds["chd"], "seeds", "tiny_%s.chd" % codec)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([forge, "cdzs", os.path.join(out, seeds["chd"], "seeds", "tiny.chd"), os.path.join(out, seeds["chd"], "seeds", "tiny_cdzs.chd")],
                   check=True)
    for name in ("iso_mode1.chd", "m2336.chd", "mode1.chd"):
        shutil.copyfile(os.path.join(fx, name), os.path.join(out, seeds["chd"], "seeds", name))
    shutil.rmtree(tmp)

    with open(os.path.join(fx, "disc.iso"), "rb") as f:
        iso = f.read()
    end = len(iso.rstrip(b"\0"))
    with open(os.path.join(out, seeds["iso9660"], "seeds", "volume.bin"), "wb") as f:
        f.write(iso[16 * 2048:(end + 2047) // 2048 * 2048])
    return 0


if __name__ == "__main__":
    sys.exit(main())
