#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# usage: make_stubs.py <map file> <API level> <out.c> <out.map> <out.symbols>
# Turns one of bionic's symbol maps into the source of a stub library for
# 32-bit ARM at one API level: a C file that defines each public symbol (a
# function, or a data object for "var"), a version script with the map's
# version nodes, and the plain list of names (one a line) that the device
# checks compare undefined symbols with. Programs link against the stub; on
# the device the real library of the same SONAME and versions serves them.
#
# Left out, as the platform's own stub generator does: nodes ending in
# _PRIVATE or _PLATFORM and nodes or symbols tagged platform-only, llndk,
# apex or systemapi; nodes and symbols introduced after the API level
# ("introduced-arm=" wins over "introduced="); symbols tagged for other
# architectures only. "versioned=N" keeps a symbol but without a version
# below N.
import re
import sys

ARCH = "arm"
ARCHES = {"arm", "arm64", "x86", "x86_64", "riscv64"}
# Release codenames the maps may use in place of numbers.
CODENAMES = {"L": 21, "M": 23, "N": 24, "O": 26, "P": 28, "Q": 29, "R": 30, "S": 31, "T": 33, "U": 34, "V": 35}
EXCLUDING_TAGS = {"platform-only", "llndk", "apex", "systemapi"}


def level(value):
    """An API level from a number or a codename; unknown names are future releases."""
    if value.isdigit():
        return int(value)
    return CODENAMES.get(value, 10_000)


def parse_tags(comment):
    """The tags of a map comment: key=value pairs and bare words."""
    tags = {}
    words = set()
    for word in comment.split():
        if "=" in word:
            key, value = word.split("=", 1)
            tags[key] = value
        else:
            words.add(word)
    return tags, words


def introduced(tags):
    value = tags.get("introduced-" + ARCH, tags.get("introduced"))
    return level(value) if value is not None else 0


def wanted(tags, words, api):
    if words & EXCLUDING_TAGS:
        return False
    arches = words & ARCHES
    if arches and ARCH not in arches:
        return False
    return introduced(tags) <= api


def parse(path, api):
    """[(node, parent, [(name, is_data, versioned)])] of the nodes kept, in map order."""
    nodes = []
    current = None
    skip = False
    for raw in open(path, encoding="utf-8"):
        line, _, comment = raw.partition("#")
        line = line.strip()
        tags, words = parse_tags(comment)
        opening = re.match(r"^([A-Za-z0-9_]+)\s*\{$", line)
        if opening:
            name = opening.group(1)
            skip = name.endswith("_PRIVATE") or name.endswith("_PLATFORM") or not wanted(tags, words, api)
            current = [name, None, []]
            continue
        closing = re.match(r"^\}\s*([A-Za-z0-9_]*)\s*;$", line)
        if closing:
            if current is not None and not skip:
                current[1] = closing.group(1) or None
                nodes.append(current)
            current = None
            continue
        if current is None or skip or line in ("global:", "local:", "*;", ""):
            continue
        symbol = re.match(r"^([A-Za-z0-9_]+)\s*;$", line)
        if not symbol:
            raise SystemExit(f"{path}: cannot read line: {raw.rstrip()}")
        if not wanted(tags, words, api):
            continue
        versioned = level(tags["versioned"]) if "versioned" in tags else 0
        current[2].append((symbol.group(1), "var" in words, versioned))
    return nodes


def main():
    if len(sys.argv) != 6:
        raise SystemExit("usage: make_stubs.py <map file> <API level> <out.c> <out.map> <out.symbols>")
    path, api, out_c, out_map, out_symbols = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    kept = parse(path, api)
    # A parent that was left out cannot be named as one.
    names = {n[0] for n in kept}
    with open(out_c, "w", encoding="utf-8") as c, open(out_map, "w", encoding="utf-8") as m, \
            open(out_symbols, "w", encoding="utf-8") as s:
        c.write("/* Generated from %s for API %d: link-time stand-ins only. */\n" % (path, api))
        seen = set()
        for node, parent, symbols in kept:
            versioned_names = []
            for name, is_data, versioned in symbols:
                if name in seen:
                    continue
                seen.add(name)
                if is_data:
                    c.write("int %s = 0;\n" % name)
                else:
                    c.write("void %s(void) {}\n" % name)
                s.write(name + "\n")
                if api >= versioned:
                    versioned_names.append(name)
            m.write("%s {\n" % node)
            if versioned_names:
                m.write("  global:\n")
                m.write("".join("    %s;\n" % n for n in versioned_names))
            m.write("}%s;\n" % ((" " + parent) if parent in names else ""))


if __name__ == "__main__":
    main()
