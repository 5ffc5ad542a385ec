#!/usr/bin/env python3
"""The demo's memory-card save where the card's file makes it hard, in the
product flavour of the program (headless, without the launcher, over the
debug port; Start saves to card 1):

    check_cards.py full-disk EXE ROM DISC SHIM   card 1 on a full disk: the
        failed save is told on the terminal and on screen, the card stays
        changed and is saved by itself once there is room; a save still
        unsaved at the quit is written to the temporary folder, named, and
        the run ends with status 1. The disk is a small tmpfs mounted for
        the check, or, where this process may not mount, the write shim SHIM
        preloaded into the program (tests/support/full_disk_shim.c).
    check_cards.py card-folder EXE ROM DISC      the cards are those of
        --memcard-dir, and of the settings' [memcard] dir: a card already
        there is used and the save lands in it
    check_cards.py shared-card EXE ROM DISC      two programs on two data
        folders whose settings name one card file: the second refuses it
        with the reason, the first saves to it
    check_cards.py headered-card EXE ROM DISC    a card image with a 3,904-byte
        header in front (134,976 bytes) is refused with the reason and
        never written

EXE is build/bin/kestralon_bundled, ROM the demo loader, DISC the demo disc.
Each check prints one line per fact; the status is 0 when all hold.
"""
import contextlib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_demo import card_errors, press  # noqa: E402
from demo_run import PAD_START, DemoRun, RunFailed  # noqa: E402
from ktest_util import Checks, poll  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../input"))
import check_sio_card_exe as sio_card  # noqa: E402

SECTOR = 128
CARD = 1024 * SECTOR
START_FRAME = 300  # the demo is in its scene, reading the pad, well before this
CARD_SAVED, CARD_ABSENT, CARD_FAILED = 1, 3, 5


def formatted_card(mark=0):
    """A freshly formatted card; with `mark`, its last sector holds that byte
    (nothing the demo writes), so the card can be told from a new one."""
    image = bytearray(sio_card.formatted_card())
    if mark:
        image[CARD - SECTOR:] = bytes([mark]) * SECTOR
    return bytes(image)


def settings(data, **memcard):
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.toml"), "w") as f:
        f.write("[memcard]\n")
        for key, value in memcard.items():
            f.write('%s = "%s"\n' % (key, value))


def card_image(run, slot=0):
    return bytes.fromhex(run.ok("card_buffer_dump", slot=slot, offset=0, len=CARD)["hex"])


def read(path):
    with open(path, "rb") as f:
        return f.read()


def save(run, at):
    """Presses Start at host frame `at` (the run paused there); the report
    after the save and the frame it paused at."""
    at = press(run, PAD_START, 2, at + 40)
    return run.report(), at


@contextlib.contextmanager
def private_work(prefix):
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- A full disk ------------------------------------------------------------------------

class FullDisk:
    """A folder on a disk without room: a 512 KiB tmpfs mounted there and
    filled, or the preloaded write shim's full folder where mounting is not
    allowed (KESTRALON_TEST_NO_MOUNT takes that way here too)."""

    def __init__(self, folder, shim):
        os.makedirs(folder)
        self.folder = os.path.realpath(folder)
        self.mounted = False
        if not os.environ.get("KESTRALON_TEST_NO_MOUNT"):
            self.mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", self.folder],
                                          capture_output=True).returncode == 0
        self.env = {} if self.mounted else {"LD_PRELOAD": os.path.abspath(shim),
                                            "KESTRALON_TEST_FULL_DIR": self.folder}

    def fill(self):
        if not self.mounted:
            open(self.folder + ".full", "w").close()
            return
        block = b"f" * 4096
        with open(os.path.join(self.folder, ".filler"), "ab", buffering=0) as f:
            for size in (4096, 1):
                try:
                    while True:
                        f.write(block[:size])
                except OSError:
                    pass

    def make_room(self):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.folder, ".filler") if self.mounted else self.folder + ".full")

    def close(self):
        self.make_room()
        if self.mounted:
            subprocess.run(["umount", "-l", self.folder], capture_output=True)


def full_disk(exe, rom, disc, shim):
    c = Checks()
    with private_work("kestralon_cards_full_") as work:
        disk = FullDisk(os.path.join(work, "cards"), shim)
        print("the disk:", "a tmpfs" if disk.mounted else "the write shim")
        try:
            card = os.path.join(disk.folder, "card1.mcd")
            rescue = os.path.join(work, "rescue")
            os.makedirs(rescue)
            settings(os.path.join(work, "data"), card1=card)
            with DemoRun(exe, rom, disc, work, env=dict(disk.env, TMPDIR=rescue)) as run:
                st = run.ok("mc_status")["slot0"]
                c(st["present"] and st["path"] == card, "card 1 is the settings' card on the disk (%s)" % st)
                run.hold()
                at = START_FRAME
                run.pause_at(at)
                before = read(card)
                disk.fill()
                # Nothing on screen before the save (a message of the start
                # has gone), so what is there after it is the save's.
                c(poll(lambda: not run.ask("host_osd_shot", path="osd.png").get("ok"), 30),
                  "no message on screen before the save")

                r, at = save(run, at)
                c(r["card_result"] == CARD_FAILED and r["saves"] == 0,
                  "on the full disk the game's save fails (result %d)" % r["card_result"])
                st = run.ok("mc_status")["slot0"]
                c(st["dirty"] and st["flush_result"] == -1, "mc_status: the card is changed, its flush failed (%s)" % st)
                told = ("kestralon: memory card 1 (%s) could not be saved: No space left on device; the save is "
                        "kept and tried again" % card)
                c(told in run.output(), "the terminal is told: " + told)
                c(run.ask("host_osd_shot", path="osd.png").get("ok") is True, "a message is on screen")
                c(read(card) == before, "the card file is as it was")

                disk.make_room()
                at += 150
                run.pause_at(at)
                st = run.ok("mc_status")["slot0"]
                c(not st["dirty"] and st["flush_result"] == 0,
                  "once there is room the kept save reaches the file by itself (%s)" % st)
                c("kestralon: memory card 1 (%s) saved: the kept save reached the file" % card in run.output(),
                  "and the terminal is told")
                c(read(card) == card_image(run), "the card file holds the card")

                r, at = save(run, at)
                errors = card_errors(card, r)
                c(r["card_result"] == CARD_SAVED and not errors,
                  "a save with room is whole in the card file (result %d) %s" % (r["card_result"], errors))

                disk.fill()
                r, at = save(run, at)
                c(r["card_result"] == CARD_FAILED, "full again, the next save fails (result %d)" % r["card_result"])
                unsaved = card_image(run)
                on_disk = read(card)
                status = run.quit()
                out = run.output()
            c(status == 1, "the quit with a save that did not reach its card ends with status 1 (%d)" % status)
            m = re.search(r"kestralon: memory card 1 \(%s\) was not saved \(No space left on device\); its unsaved "
                          r"contents are kept in (\S+): copy that file over the card to keep them" % re.escape(card),
                          out)
            c(m is not None and os.path.dirname(m.group(1)) == rescue,
              "the quit names the file that keeps the unsaved card, in the temporary folder (%s)" %
              (m.group(1) if m else out[-1500:]))
            if m:
                c(out.count(m.group(0)) == 1, "named once (%d times)" % out.count(m.group(0)))
                c(os.path.exists(m.group(1)) and read(m.group(1)) == unsaved, "that file holds the whole unsaved card")
            c(read(card) == on_disk, "the card file holds the last save that reached it")
        finally:
            disk.close()
    return 1 if c.failures else 0


# --- The card folder ----------------------------------------------------------------------

def card_folder(exe, rom, disc):
    c = Checks()
    for how in ("--memcard-dir", "[memcard] dir"):
        with private_work("kestralon_cards_folder_") as work:
            folder = os.path.join(work, "cards here")
            os.makedirs(folder)
            card = os.path.join(folder, "card1.mcd")
            with open(card, "wb") as f:
                f.write(formatted_card(mark=0x5A))
            data = os.path.join(work, "data")
            extra = ()
            if how == "--memcard-dir":
                extra = ("--memcard-dir", folder)
            else:
                settings(data, dir=folder)
            with DemoRun(exe, rom, disc, work, extra_args=extra) as run:
                if how == "--memcard-dir":
                    c("kestralon: CLI writable-state directory = %s" % folder in run.output(), how + ": announced")
                st = run.ok("mc_status")["slot0"]
                c(st["present"] and st["path"] == card, how + ": card 1 is the folder's card1.mcd (%s)" % st["path"])
                c(card_image(run)[CARD - SECTOR:] == bytes([0x5A]) * SECTOR, how + ": the card already there is used")
                run.hold()
                run.pause_at(START_FRAME)
                r, _ = save(run, START_FRAME)
                errors = card_errors(card, r)
                c(r["card_result"] == CARD_SAVED and not errors, how + ": the save lands in it %s" % errors)
                c(read(card)[CARD - SECTOR:] == bytes([0x5A]) * SECTOR, how + ": beside what it held")
                c(not os.path.exists(os.path.join(data, "card1.mcd")), how + ": no card in the data folder")
                c(run.quit() == 0, how + ": the quit ends with status 0")
    return 1 if c.failures else 0


# --- Two programs, one card -----------------------------------------------------------------

def shared_card(exe, rom, disc):
    c = Checks()
    with private_work("kestralon_cards_shared_") as work:
        card = os.path.join(work, "shared", "card1.mcd")
        os.makedirs(os.path.dirname(card))
        with open(card, "wb") as f:
            f.write(formatted_card())
        first, second = os.path.join(work, "first"), os.path.join(work, "second")
        for w in (first, second):
            settings(os.path.join(w, "data"), card1=card)
        with DemoRun(exe, rom, disc, first) as one:
            st = one.ok("mc_status")["slot0"]
            c(st["present"] and st["path"] == card, "the first program binds the card (%s)" % st["path"])
            one.hold()
            with DemoRun(exe, rom, disc, second) as two:
                st = two.ok("mc_status")["slot0"]
                c(not st["present"] and st["path"] == "", "the second does not (%s)" % st)
                told = ("kestralon: memory card 1 (%s) is in use by another Kestralon (process %d); the slot stays "
                        "empty so that neither overwrites the other's saves" % (card, one.proc.pid))
                c(told in two.output(), "and says why: " + told)
                two.hold()
                two.pause_at(START_FRAME)
                r, _ = save(two, START_FRAME)
                c(r["card_result"] == CARD_ABSENT, "its game finds no card (result %d)" % r["card_result"])
                c(two.quit() == 0, "the second ends with status 0")
            one.pause_at(START_FRAME)
            r, _ = save(one, START_FRAME)
            errors = card_errors(card, r)
            c(r["card_result"] == CARD_SAVED and not errors, "the first saves to the card %s" % errors)
            c(one.quit() == 0, "the first ends with status 0")
        c(card_errors(card, r) == [], "the card holds the first program's save")
    return 1 if c.failures else 0


# --- A card of another format ---------------------------------------------------------------

def headered_card(exe, rom, disc):
    c = Checks()
    with private_work("kestralon_cards_header_") as work:
        data = os.path.join(work, "data")
        os.makedirs(data)
        card = os.path.join(data, "card1.mcd")
        header = b"123-456-STD" + bytes(3904 - 11)
        with open(card, "wb") as f:
            f.write(header + formatted_card(mark=0x33))
        digest = hashlib.sha256(read(card)).hexdigest()
        c(os.path.getsize(card) == 134976, "the file is 134,976 bytes")
        with DemoRun(exe, rom, disc, work) as run:
            st = run.ok("mc_status")["slot0"]
            c(not st["present"], "it is not bound as a card (%s)" % st)
            told = ("kestralon: memory card 1 (%s) is 134976 bytes: a card image with 3904 bytes of another card "
                    "format's header in front of it, not a raw card; the slot stays empty so that the card inside "
                    "is not overwritten" % card)
            c(told in run.output(), "the terminal is told: " + told)
            run.hold()
            run.pause_at(START_FRAME)
            r, _ = save(run, START_FRAME)
            c(r["card_result"] == CARD_ABSENT, "the game finds no card to save to or format (result %d)" %
              r["card_result"])
            c(run.quit() == 0, "the quit ends with status 0")
        c(hashlib.sha256(read(card)).hexdigest() == digest, "the file is as it was")
    return 1 if c.failures else 0


COMMANDS = {
    "full-disk": (4, full_disk),
    "card-folder": (3, card_folder),
    "shared-card": (3, shared_card),
    "headered-card": (3, headered_card),
}


def main(argv):
    cmd, args = (argv[1], argv[2:]) if len(argv) >= 2 else ("", [])
    count, command = COMMANDS.get(cmd, (None, None))
    if command is None or len(args) != count:
        print(__doc__)
        return 2
    try:
        return command(*args)
    except RunFailed as e:
        print("FAIL:", e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
