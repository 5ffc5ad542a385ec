#!/usr/bin/env python3
"""The shipped program links no function of the seams that were removed, and
the services that forwarded to them reach the real functions.

    check_shipped_seams.py PROGRAM

With nm (demangled, with sizes) and objdump over PROGRAM:
- none of the removed stand-ins is defined: the widescreen tags and the view
  anchor of (int, ...) arguments, program entry's commit of a disc given as
  text, the input-route observer's empty watched-writes record;
- the real ones are: the tags of guest addresses, the manual view anchor,
  the plan commit of a disc path, the watched-writes export;
- each widescreen service a mod calls is more than "answer 0" (xor eax,eax;
  ret): its code calls or jumps to the renderer's function of that name;
- tas_stateio_save, the route's state capture at a frame return, is the
  real one (the empty stand-in was a bare return), and only one is linked.
Status 0 when all hold, 1 otherwise, 2 on bad use.
"""
import re
import subprocess
import sys

REMOVED = [
    "gpu_ws_tag_hud_primitive(int, int)",
    "gpu_ws_tag_hud_prim(int, int)",
    "gpu_ws_tag_hud_prim_projected(int, int)",
    "gpu_ws_tag_screen_mask_quad(int)",
    "gpu_ws_tag_reveal_edge_quad(int, unsigned int)",
    "gpu_ws_tag_radial_screen_mask_quad(int, float)",
    "gpu_ws_tag_world_primitive(int, int)",
    "gpu_ws_tag_feedback_rect(int)",
    "mod_runtime_commit(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&, "
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*, bool)",
    "debug_server_dump_watched_writes(_IO_FILE*, unsigned int const*, unsigned int)",
]
REAL = [
    "gpu_ws_tag_hud_primitive(unsigned int, int)",
    "gpu_ws_tag_hud_prim(unsigned int, int)",
    "gpu_ws_tag_hud_prim_projected(unsigned int, int)",
    "gpu_ws_tag_screen_mask_quad(unsigned int)",
    "gpu_ws_tag_reveal_edge_quad(unsigned int, int)",
    "gpu_ws_tag_radial_screen_mask_quad(unsigned int, float)",
    "gpu_ws_tag_world_primitive(unsigned int, int)",
    "gpu_ws_tag_feedback_rect(unsigned int)",
    "gpu_ws_set_manual_view_anchor(int, int)",
    "KestralonV4::mod_runtime_commit(std::filesystem::__cxx11::path const&, "
    "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >*, bool)",
    "debug_server_dump_watched_writes(_IO_FILE*, unsigned int const*, int)",
]
# service -> the renderer function it must reach
FORWARDS = {
    "psx_mod_tag_hud_primitive(int, int)": "gpu_ws_tag_hud_primitive",
    "psx_mod_anchor_hud_primitive(int, int)": "gpu_ws_tag_hud_prim",
    "psx_mod_anchor_hud_primitive_projected(int, int)": "gpu_ws_tag_hud_prim_projected",
    "psx_mod_tag_screen_mask_quad(int)": "gpu_ws_tag_screen_mask_quad",
    "psx_mod_tag_reveal_edge_quad(int, unsigned int)": "gpu_ws_tag_reveal_edge_quad",
    "psx_mod_tag_radial_screen_mask_quad(int, float)": "gpu_ws_tag_radial_screen_mask_quad",
    "psx_mod_tag_world_primitive(int, int)": "gpu_ws_tag_world_primitive",
    "psx_mod_tag_feedback_rect(int)": "gpu_ws_tag_feedback_rect",
    "psx_mod_set_widescreen_view_anchor(int, int)": "gpu_ws_set_manual_view_anchor",
}
STATE_CAPTURE = "tas_stateio_save(CPUState*, unsigned int, unsigned long)"


def symbols(program):
    """demangled name -> list of (address, size) of the defined text symbols."""
    out = subprocess.run(["nm", "-C", "-S", "--defined-only", program], capture_output=True, text=True, check=True)
    table = {}
    for line in out.stdout.splitlines():
        m = re.match(r"^([0-9a-f]+) ([0-9a-f]+) [tTwW] (.*)$", line)
        if m:
            table.setdefault(m.group(3), []).append((int(m.group(1), 16), int(m.group(2), 16)))
    return table


def disassembly(program, address, size):
    out = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", "--start-address=%#x" % address,
                          "--stop-address=%#x" % (address + size), program], capture_output=True, text=True,
                         check=True)
    return [l for l in out.stdout.splitlines() if re.match(r"^\s+[0-9a-f]+:\s", l)]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1]
    table = symbols(program)
    failures = []

    def check(ok, what):
        print("%s: %s" % ("ok" if ok else "FAIL", what))
        if not ok:
            failures.append(what)

    for name in REMOVED:
        check(name not in table, "no %s" % name)
    for name in REAL:
        check(name in table, "%s is linked" % name)
    for service, target in FORWARDS.items():
        if service not in table:
            check(False, "%s is linked" % service)
            continue
        address, size = table[service][0]
        code = disassembly(program, address, size)
        text = "\n".join(code)
        answers_zero = len(code) <= 3 and "xor    %eax,%eax" in text and "ret" in text and "<" not in text
        reaches = re.search(r"\b(call|jmp)\s+[0-9a-f]+ <%s\(" % re.escape(target), text) is not None
        check(not answers_zero and reaches, "%s reaches %s" % (service, target))
    captures = table.get(STATE_CAPTURE, [])
    check(len(captures) == 1, "one %s is linked (%d)" % (STATE_CAPTURE, len(captures)))
    if captures:
        code = disassembly(program, *captures[0])
        check(len(code) > 4, "%s is the real capture (%d instructions)" % (STATE_CAPTURE, len(code)))
    print("%d check(s) failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
