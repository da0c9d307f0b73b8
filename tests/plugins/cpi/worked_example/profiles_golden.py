#!/usr/bin/env python3
"""Writes the profile printout that loading costs.cpi (with its include) must give.

Computed here from the file format's rules, apart from the C++ code: statements, mix-in expansion,
profile building in order of generality, class tree insertion and sorting, the printout.  Covers the
statements the example uses; anything else stops the script.

Usage: profiles_golden.py [DIR]  (DIR holds costs.cpi; the printout goes to standard output)
"""
import os
import re
import sys

ISETS = {"A32": 0, "A64": 1, "T32": 2, "Thimbo": 2, "T2EE": 3, "*": 5}
ISET_NAMES = ["A32", "A64", "Thimbo", "T2EE"]
ANY = 5
DEFAULT_PROFILE = "Default KOR Core"


class Db:
    def __init__(self):
        self.classes, self.groups, self.mixins = [], [], []
        self.cpis, self.defaults, self.mappings = [], [], []


def attributes(text):
    return dict((m.group(1), m.group(2).strip())
                for m in re.finditer(r"(\w+)=(.*?)(?=\s+\w+=|$)", text))


def overlap(a, b):
    return a == ANY or b == ANY or a == b


def cpu_overlap(a, b):
    return a == "*" or b == "*" or a == b


def find(items, name, iset, cpu):
    for item in items:
        if item["name"] == name and overlap(item["iset"], iset) and cpu_overlap(item["cpu"], cpu):
            return item
    return None


def read(path, db):
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        keyword, _, rest = line.partition(" ")
        name, _, tail = rest.partition(" ")
        if "=" in name:  # a statement without a name
            name, tail = None, rest
        if keyword == "Include":
            read(os.path.join(os.path.dirname(path), attributes(rest)["FilePath"]), db)
            continue
        a = attributes(tail)
        iset = ISETS[a["ISet"]] if "ISet" in a else None
        cpu = a.get("CpuType", "*")
        if keyword == "DefineCpuType":
            continue
        if keyword == "DefineClass":
            if iset not in (0, 1):
                sys.exit("only A32 and A64 classes are modelled")
            pairs = []
            if "ProhibitedMask" in a:
                pairs.append((int(a["ProhibitedMask"], 0), int(a["ProhibitedValue"], 0)))
            db.classes.append(dict(name=name, mask=int(a["Mask"], 0), value=int(a["Value"], 0),
                                   pairs=pairs, iset=iset, cpu=cpu))
        elif keyword == "DefineGroup":
            db.groups.append(dict(name=name, iset=iset, cpu=cpu, members=a["Classes"].split(","),
                                  mix=a["Mix"].split(",") if "Mix" in a else []))
        elif keyword == "DefineMixIn":
            db.mixins.append(dict(name=name, mask=int(a["Mask"], 0), value=int(a["Value"], 0),
                                  suffix=a["Suffix"]))
        elif keyword == "DefineCpi":
            db.cpis.append(dict(name=name, iset=iset, cpu=cpu, cpi=float(a["Cpi"])))
        elif keyword == "Defaults":
            db.defaults.append(dict(iset=iset, cpu=cpu, cpi=float(a["Cpi"])))
        elif keyword == "MapCpu":
            db.mappings.append((name, a["ToCpuType"]))
        else:
            sys.exit("statement not modelled: " + keyword)


def mix(db, group, m):
    """Adds the mixed classes and group: members narrowed by the mix-in's bits, names with its suffix."""
    mixed_name = group["name"] + "_" + m["suffix"]
    if find(db.groups, mixed_name, group["iset"], group["cpu"]):
        return
    members = []
    for member in group["members"]:
        c = find(db.classes, member, group["iset"], group["cpu"])
        if c is None:
            h = find(db.groups, member, group["iset"], group["cpu"])
            mix(db, h, m)
            members.append(h["name"] + "_" + m["suffix"])
            continue
        assert c["mask"] & m["mask"] == 0 and not c["pairs"], "case not modelled"
        name = c["name"] + "_" + m["suffix"]
        if not find(db.classes, name, c["iset"], c["cpu"]):
            db.classes.append(dict(c, name=name, mask=c["mask"] | m["mask"], value=c["value"] | m["value"]))
        members.append(name)
    db.groups.append(dict(name=mixed_name, iset=group["iset"], cpu=group["cpu"], members=members, mix=[]))


def rank(record):
    return (record["iset"] != ANY) * 2 + (record["cpu"] != "*")


def contains(a, b):
    if a["mask"] & b["mask"] != a["mask"] or b["value"] & a["mask"] != a["value"]:
        return False
    for am, av in a["pairs"]:
        covered = any((am & bm == am and bv & am == av) or (am & bm == bm and av & bm == bv)
                      for bm, bv in b["pairs"])
        if not covered and (av & am & b["mask"]) == (b["value"] & am & b["mask"]):
            return False
    return True


def identical(a, b):
    return a["mask"] == b["mask"] and a["value"] == b["value"] and sorted(a["pairs"]) == sorted(b["pairs"])


def insert(nodes, node):
    for s in nodes:
        if identical(s, node):
            s["cpi"] = node["cpi"]
            return nodes
        if contains(s, node):
            s["children"] = insert(s["children"], node)
            return nodes
    new = [node]
    for s in nodes:
        if contains(node, s) and not identical(node, s):
            node["children"] = insert(node["children"], s)
        else:
            new.append(s)
    return new


def has(nodes, probe):
    for s in nodes:
        if identical(s, probe):
            return True
        if contains(s, probe):
            return has(s["children"], probe)
    return False


def classes_of(db, name, iset, cpu):
    if find(db.classes, name, iset, cpu):
        return [find(db.classes, name, iset, cpu)]
    group = find(db.groups, name, iset, cpu)
    return [c for member in group["members"] for c in classes_of(db, member, iset, cpu)]


def new_profile(name, source=None):
    import copy
    profile = copy.deepcopy(source) if source else {"entries": [{"default": 1.0, "classes": []} for _ in range(4)]}
    profile["name"] = name
    return profile


def build(db):
    default = new_profile(DEFAULT_PROFILE)
    profiles = []

    def profile_for(cpu):
        for p in profiles:
            if p["name"] == cpu:
                return p
        profiles.append(new_profile(cpu, default))
        return profiles[-1]

    def targets(record):
        return [default] + profiles if record["cpu"] == "*" else [profile_for(record["cpu"])]

    def codes(iset):
        return range(4) if iset == ANY else [iset]

    for d in sorted(db.defaults, key=rank):
        for p in targets(d):
            for i in codes(d["iset"]):
                p["entries"][i]["default"] = d["cpi"]
    cpis = sorted(db.cpis, key=rank)
    is_group = [find(db.groups, v["name"], v["iset"], v["cpu"]) is not None for v in cpis]
    for group_values in (False, True):
        for v, g in zip(cpis, is_group):
            if g != group_values:
                continue
            for p in targets(v):
                for i in codes(v["iset"]):
                    cpu = p["name"]  # the default profile finds only any-type classes
                    entry = p["entries"][i]
                    for c in classes_of(db, v["name"], i, cpu):
                        node = dict(mask=c["mask"], value=c["value"], pairs=list(c["pairs"]), cpi=v["cpi"],
                                    name=c["name"], children=[])
                        if not group_values or not has(entry["classes"], node):
                            entry["classes"] = insert(entry["classes"], node)
    return default, profiles


def sort(nodes):
    nodes.sort(key=lambda n: (n["mask"], n["value"], n["pairs"]))
    for n in nodes:
        sort(n["children"])


def print_nodes(out, nodes, indent):
    for n in nodes:
        line = " " * indent + "(0x%08x|0x%08x) " % (n["mask"], n["value"])
        pairs = ["(0x%08x|0x%08x)" % p for p in n["pairs"]]
        if len(pairs) == 1:
            line += "Prohibited" + pairs[0] + " "
        elif pairs:
            line += "Prohibited[" + " && ".join(pairs) + "] "
        out.append(line + "Cpi:%g Name:%s" % (n["cpi"], n["name"]))
        print_nodes(out, n["children"], indent + 4)


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    db = Db()
    read(os.path.join(directory, "costs.cpi"), db)
    for group in list(db.groups):
        for name in group["mix"]:
            mix(db, group, next(m for m in db.mixins if m["name"] == name))
    default, profiles = build(db)
    out = []
    if db.mappings:
        out.append("CPI Per Class Mappings:")
        out += ["%s -> %s" % m for m in db.mappings]
    for p in [default] + profiles:
        out += ["-" * 80, "Core Performance Profile: " + p["name"], "-" * 80]
        for i, entry in enumerate(p["entries"]):
            sort(entry["classes"])
            out.append("Instruction Set: %s Default Cpi:%g" % (ISET_NAMES[i], entry["default"]))
            print_nodes(out, entry["classes"], 4)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
