#!/usr/bin/env python3
"""The Vulkan renderer's embedded shaders: each module passes spirv-val for
Vulkan 1.1, has the entry point "main", and spirv-cross's reflection shows
the push-constant blocks of 12 (geometry), 48 (textured), 48 (blit) and 12
(pack) bytes, 16 for the present pass, and the pack's 8 x 8 x 1 workgroup.

    check_shaders.py VK_SHADER_DUMP DIR"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from ktest_util import Checks  # noqa: E402

SIZES = {"float": 4, "int": 4, "uint": 4, "vec2": 8, "ivec2": 8, "vec4": 16, "ivec4": 16}
PUSH = {"spv_geo_vert": 12, "spv_geo_tex_vert": 48, "spv_geo_tex_frag": 48, "spv_blit_vert": 48,
        "spv_blit_frag": 48, "spv_pack_comp": 12, "spv_present_frag": 16}


def block_size(refl):
    """The byte size of the module's push-constant block (0 without one)."""
    pcs = refl.get("push_constants", [])
    if not pcs:
        return 0
    members = refl["types"][pcs[0]["type"]]["members"]
    return max(m["offset"] + SIZES[m["type"]] for m in members)


def main():
    tool, out = sys.argv[1], sys.argv[2]
    c = Checks()
    listing = subprocess.run([tool, out], capture_output=True, text=True, check=True).stdout.split()
    names = listing[0::2]
    c(len(names) == 9, "nine modules embedded (%s)" % ", ".join(names))
    for name in names:
        path = os.path.join(out, name + ".spv")
        r = subprocess.run(["spirv-val", "--target-env", "vulkan1.1", path], capture_output=True, text=True)
        c(r.returncode == 0, "%s passes spirv-val --target-env vulkan1.1" % name, r.stdout + r.stderr)
        with open(path, "rb") as f:
            version = f.read(8)[4:8]
        c(version == bytes([0, 3, 1, 0]), "%s is SPIR-V 1.3 (%s)" % (name, version.hex()))
        refl = json.loads(subprocess.run(["spirv-cross", path, "--reflect"], capture_output=True, text=True,
                                         check=True).stdout)
        entries = [e["name"] for e in refl["entryPoints"]]
        c(entries == ["main"], "%s: entry point main (%s)" % (name, entries))
        size = block_size(refl)
        c(size == PUSH.get(name, 0), "%s: push constants %d bytes" % (name, size))
        if name == "spv_pack_comp":
            wg = refl["entryPoints"][0].get("workgroup_size")
            c(wg == [8, 8, 1], "spv_pack_comp: workgroup %s" % wg)
    c.finish()


if __name__ == "__main__":
    main()
