#!/usr/bin/env python3
"""Writes the expected instance, register and memory listings of the debug-targets test platform.

The platform is described here as data (the same targets, registers, groups and memory spaces the
test builds); the text comes from the listing formats alone, never from the simulator's output.

    python3 listings.py instances|registers|memory     # the listing on standard output
    python3 listings.py --write DIR                    # all three, as DIR/listing_<kind>.txt
"""
import sys

SEPARATOR = "#" + "-" * 94 + "\n"
ALL_GROUPS = 0xFFFFFFFF

# Access attributes: 0 RW, 1 RO, 2 WO, 3 RW restricted, 4 RO restricted, 5 WO restricted.
RW, RO, WO, RO_RESTRICTED = 0, 1, 2, 4


def register(name, number, bits, access, lsb, description, parts=None):
    return dict(name=name, number=number, bits=bits, access=access, lsb=lsb, description=description,
                parts=parts or [])


def space(name, ident, description, minimum=0, maximum=0xFFFFFFFF, mau=8, virtual=False, program=False,
          cache=False, endianness=0, invariance=0, dwarf=-1, canonical=0):
    return dict(name=name, id=ident, description=description, min=minimum, max=maximum, mau=mau,
                virtual=virtual, program=program, cache=cache, endianness=endianness, invariance=invariance,
                dwarf=dwarf, canonical=canonical)


# In registration order (the target ids).  debug: the target has a debug interface.
PLATFORM = [
    dict(instance="cpu", software=True, component="FakeCore", type="Core", version="1.0", description="A core",
         debug=True, canonical_description="core",
         registers=[  # the all-groups map, in its order
             register("R0", 1, 32, RW, 0, "General 0"),
             register("N", 11, 1, RW, 31, "Negative"),
             register("PSTATE", 10, 64, RW, 0, "Processor state", parts=[11, 12]),
             register("Z", 12, 1, RO, 30, "Zero"),
             register("PC", 15, 64, RO_RESTRICTED, 0, "Program counter"),
             register("A_REGISTER_NAME_OF_35_CHARACTERS_X", 20, 8, WO, 0, "Long"),
         ],
         groups=[
             dict(id=0, name="Core", description="Core registers", pseudo=False, members=[1, 10, 15, 20]),
             dict(id=1, name="Flags", description="Flag bits", pseudo=True, members=[11, 12]),
         ],
         spaces=[
             space("Memory", 0, "Normal memory", program=True, endianness=1),
             space("Secure", 2, "Secure memory", minimum=0x100, maximum=0xFFFF, virtual=True, program=True,
                   cache=True, endianness=2, invariance=4, dwarf=5, canonical=3),
         ]),
    dict(instance="", software=False, component="TestTop", type="Top", version="2.1", description="The top",
         debug=False),
    dict(instance="periph", software=False, component="Timer", type="Peripheral", version="0.3",
         description="A timer", debug=True, canonical_description="", registers=[], groups=[],
         spaces=[space("Regs", 0, "Registers", minimum=0x1000, maximum=0x1FFF, mau=32)]),
]


def shown_name(target):
    return target["instance"] or "<top level component>"


def instances():
    out = ["# Instances:\n", "# Instance id: instance name (SW: y/n, component, type, version) : description\n",
           SEPARATOR]
    for ident, t in enumerate(PLATFORM):
        out.append("# Instance %2d: %-32s (SW: %-3s,%s,%s,%s) : %s\n" % (
            ident, shown_name(t), "yes" if t["software"] else "no", t["component"], t["type"], t["version"],
            t["description"]))
    out.append(SEPARATOR)
    return "".join(out)


def registers():
    out = [SEPARATOR]
    for t in PLATFORM:
        out.append("# Instance %s (%s)\n" % (shown_name(t), t["component"]))
        if not t["debug"]:
            continue
        by_number = {r["number"]: r for r in t["registers"]}
        in_compound = set()

        def line(prefix, r):
            if not prefix and r["number"] in in_compound:
                return
            access = "RO" if r["access"] in (1, 4) else "WO" if r["access"] in (2, 5) else "RW"
            out.append("## %sRegister %-*s (%4did, %3dbit, %s, %3dlsb, %s) %s\n" % (
                prefix, 30 - len(prefix), r["name"], r["number"], r["bits"], access, r["lsb"],
                "Compound" if r["parts"] else "  Simple", r["description"]))
            for part in r["parts"]:
                in_compound.add(part)
                line(prefix + "    ", by_number[part])

        groups = t["groups"]
        out.append("## targetFeatures.nrRegisterGroups=%d\n" % len(groups))
        total = sum(len(g["members"]) for g in groups)
        out.append("## All registers (groupId=REBO_REG_ALLGROUPS, numRegs=%d)\n" % total)
        for r in t["registers"]:
            line("", r)
        for g in groups:
            out.append("## Register Group '%s' (groupID=%d, numRegs=%d, isPseudo=%d, description='%s')\n" % (
                g["name"], g["id"], len(g["members"]), 1 if g["pseudo"] else 0, g["description"]))
            for number in g["members"]:
                line("", by_number[number])
    out.append(SEPARATOR)
    return "".join(out)


def memory():
    out = ["## Memory space 'name' (id, DWARF id, canonical id) [minAddress..maxAdress], MAU in bits, flags, "
           "endianness : description\n", SEPARATOR]
    for t in PLATFORM:
        if not t["debug"] or not t["spaces"]:
            continue
        out.append("# Instance %s\n" % shown_name(t))
        for s in t["spaces"]:
            ids = "id=%u" % s["id"]
            if s["dwarf"] != -1:
                ids += " DWARF=%u" % s["dwarf"]
            if t["canonical_description"]:
                ids += " canonical(%s)=%u" % (t["canonical_description"], s["canonical"])
            flags = " ".join(word for word, on in (("virtual", s["virtual"]), ("program", s["program"]),
                                                  ("cache", s["cache"])) if on)
            endian = {0: "arch defined", 1: "little", 2: "big"}.get(s["endianness"], "")
            invariance = "fixed" if s["invariance"] == 0 else "%u byte" % s["invariance"]
            out.append("## Memory space '%s' (%s) [0x%X..0x%X], %d bit MAU, %s , %s endian, %s invariance: %s\n" % (
                s["name"], ids, s["min"], s["max"], s["mau"], flags, endian, invariance, s["description"]))
    out.append(SEPARATOR)
    return "".join(out)


LISTINGS = {"instances": instances, "registers": registers, "memory": memory}

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--write":
        for kind, make in LISTINGS.items():
            with open("%s/listing_%s.txt" % (sys.argv[2], kind), "w") as f:
                f.write(make())
    elif len(sys.argv) == 2 and sys.argv[1] in LISTINGS:
        sys.stdout.write(LISTINGS[sys.argv[1]]())
    else:
        sys.exit(__doc__)
