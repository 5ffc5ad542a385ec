#!/usr/bin/env python3
"""kestmod from the command line, as an author and a player use it:

    check_kestmod.py KESTMOD

validate (a manifest, a package folder, an archive, a broken manifest), a
package without features switched as a whole, list, resolve with its
fingerprint, and the exit statuses (0 done, 1 refused, 2 misused)."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ktest_util import Checks  # noqa: E402

LEGACY = ('format_version = 2\nid = "speed"\nversion = "2.1.0"\nname = "Speed"\n'
          '[[option]]\nid = "level"\nlabel = "Level"\ntype = "integer"\nmin = 0\nmax = 9\ndefault = 1\n'
          '[[patch]]\ntarget = "main_exe"\naddress = 2147549184\nexpected = "01"\n'
          'replace_from = {option = "level", encoding = "u8"}\n[[target]]\ngame_id = "kdemo"\n')


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool = os.path.abspath(argv[1])
    c = Checks()
    work = tempfile.mkdtemp(prefix="kestmod_")
    try:
        def km(*args):
            return subprocess.run([tool, "--mods", os.path.join(work, "mods"), "--data-dir",
                                   os.path.join(work, "data"), *args], capture_output=True, text=True)

        pkg = os.path.join(work, "src")
        os.makedirs(pkg)
        with open(os.path.join(pkg, "manifest.toml"), "w") as f:
            f.write(LEGACY)
        for target in (pkg, os.path.join(pkg, "manifest.toml")):
            r = km("validate", target)
            c(r.returncode == 0 and r.stdout == "speed 2.1.0: valid (format 2, 1 feature, 1 patch)\n",
              "validate " + os.path.basename(target), r.stdout + r.stderr)
        archive = os.path.join(work, "speed.kestmod")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(os.path.join(pkg, "manifest.toml"), "manifest.toml")
        r = km("validate", archive)
        c(r.returncode == 0 and "speed 2.1.0: valid" in r.stdout, "validate an archive", r.stdout + r.stderr)
        c(not os.path.exists(os.path.join(work, "mods")), "validating installs nothing")
        broken = os.path.join(work, "broken", "manifest.toml")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "w") as f:
            f.write(LEGACY.replace('version = "2.1.0"', 'version = "2.1"'))
        r = km("validate", broken)
        c(r.returncode == 1 and r.stderr == "kestmod: %s: invalid semantic version\n" % broken,
          "a broken manifest is named with its reason", r.stderr)

        # A resource default must name what the game will use: validate
        # refuses a missing folder (as a launch would) and takes one that is there.
        res = os.path.join(work, "res")
        os.makedirs(res)
        with open(os.path.join(res, "manifest.toml"), "w") as f:
            f.write('format_version = 5\nid = "packs"\nversion = "1.0.0"\nname = "Packs"\n'
                    '[[resource]]\nid = "pack"\nlabel = "Pack"\nformat = "directory"\ndefault = "textures"\n'
                    '[[target]]\ngame_id = "kdemo"\n')
        missing = ("packs/legacy: resource pack default textures is not a folder in the package")
        r = km("validate", res)
        c(r.returncode == 1 and r.stderr == "kestmod: %s: %s\n" % (os.path.join(res, "manifest.toml"), missing),
          "a resource default naming a missing folder is refused", r.stdout + r.stderr)
        res_archive = os.path.join(work, "packs.kestmod")
        with zipfile.ZipFile(res_archive, "w") as z:
            z.write(os.path.join(res, "manifest.toml"), "manifest.toml")
        r = km("validate", res_archive)
        c(r.returncode == 1 and r.stderr == "kestmod: %s: %s\n" % (res_archive, missing),
          "an archive without the folder is refused", r.stdout + r.stderr)
        with open(os.path.join(res, "textures"), "w") as f:
            f.write("not a folder")
        r = km("validate", res)
        c(r.returncode == 1 and "is not a folder in the package" in r.stderr, "a file is no folder", r.stderr)
        os.remove(os.path.join(res, "textures"))
        os.makedirs(os.path.join(res, "textures"))
        r = km("validate", res)
        c(r.returncode == 0 and r.stdout.startswith("packs 1.0.0: valid"), "with the folder it is valid",
          r.stdout + r.stderr)

        r = km("install", archive)
        c(r.returncode == 0, "install", r.stderr)
        r = km("enable", "speed", "legacy")
        c(r.returncode == 0, "a package without features is switched as a whole", r.stderr)
        r = km("set", "speed", "legacy", "level", "7")
        c(r.returncode == 0, "set a package option", r.stderr)
        r = km("set", "speed", "legacy", "level", "10")
        c(r.returncode == 1 and r.stderr == "kestmod: invalid option value\nkestmod: level takes a whole number "
          "from 0 to 9\n", "an invalid value is refused with the values the option takes", r.stderr)
        r = km("list")
        c(r.stdout == "speed 2.1.0 installed (selected)\n  legacy: on\n    level = 7\n", "list", r.stdout)
        r = km("resolve", "--game", "kdemo", "--disc-sha256", "D")
        text = ("source_disc=D\nspeed@2.1.0\nfeature:legacy=enabled\nfeature:legacy:level=7\n"
                "main_exe@80010000:01>07:speed:legacy\n")
        c(r.returncode == 0 and r.stdout.endswith("fingerprint %s\n" % hashlib.sha256(text.encode()).hexdigest()),
          "resolve prints the plan's fingerprint", r.stdout + r.stderr)
        r = km("resolve", "--game", "other")
        c(r.returncode == 1 and "package does not target this game/image: speed" in r.stderr,
          "a plan that fails names why", r.stderr)
        r = km("frobnicate")
        c(r.returncode == 2 and "usage:" in r.stderr, "an unknown command shows the usage")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    c.finish()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
