#!/usr/bin/python3
"""Converts the public packer-signature list into data/packers.txt.

Run by hand when the source list changes; the output is committed and the
build only enciphers it.

    tools/make_packers.py SOURCE [OUTPUT]

SOURCE is the list in four-line entries (name in brackets, "signature = "
with hex tokens and ??, "ep_only = ...", an empty line) behind a 3-line
header, with CRLF line ends. OUTPUT defaults to data/packers.txt beside this
script. The output keeps every entry as it stands, with LF line ends, behind a
4-line header of our own.
"""

import pathlib
import re
import sys

# The search reads its count from line 3 (the field between the first and the
# second ";", cut at the first "s") and then tries at most count - 224 entries,
# although it stops anyway when the entries run out. So the count we write is
# the number of entries plus 224: with the bare number of entries the last 224
# would never be tried. Entries that the search skips by name still sit in the
# file; they need no extra room because a skipped entry is not counted.
SEARCH_COUNT_SLACK = 224

# Two names in the source are not UTF-8 but bytes of a legacy code page. The
# report text is UTF-8, so those names are re-encoded; the one name written in
# Chinese comes from GBK, all others from Windows-1252.
LEGACY_CODE_PAGE_BY_PREFIX = {b"[PcShare ": "gbk"}

TOKEN = re.compile(rb"[0-9A-F]{2}|\?\?")


def fail(message):
    sys.exit("make_packers: " + message)


def to_utf8(name):
    try:
        name.decode("utf-8")
        return name
    except UnicodeDecodeError:
        pass
    for prefix, code_page in LEGACY_CODE_PAGE_BY_PREFIX.items():
        if name.startswith(prefix):
            return name.decode(code_page).encode("utf-8")
    return name.decode("cp1252").encode("utf-8")


def read_entries(raw):
    lines = raw.split(b"\r\n")
    if len(lines) < 4 or not lines[0].startswith(b";") or not lines[1].startswith(b";") or lines[2] != b"":
        fail("source does not start with the 3-line header")
    body = lines[3:]
    # The source ends with a line end after the last entry's empty line.
    if body[-1] != b"":
        fail("source does not end with a line end")
    body = body[:-1]
    if len(body) % 4 != 0:
        fail("source entries are not four lines each")
    entries = []
    for k in range(0, len(body), 4):
        name, signature, ep_only, empty = body[k:k + 4]
        where = "entry at line %d: " % (k + 4)
        if not (name.startswith(b"[") and name.endswith(b"]")):
            fail(where + "name is not in brackets")
        if not signature.startswith(b"signature = "):
            fail(where + "no signature line")
        tokens = signature[len(b"signature = "):].split(b" ")
        if not all(TOKEN.fullmatch(t) for t in tokens):
            fail(where + "signature holds a token that the search can never match")
        if ep_only not in (b"ep_only = true", b"ep_only = false"):
            fail(where + "no ep_only line")
        if empty != b"":
            fail(where + "entry does not end with an empty line")
        entries.append((to_utf8(name), signature, ep_only))
    return entries


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: make_packers.py SOURCE [OUTPUT]")
    source = pathlib.Path(sys.argv[1])
    output = (pathlib.Path(sys.argv[2]) if len(sys.argv) == 3
              else pathlib.Path(__file__).resolve().parent.parent / "data" / "packers.txt")
    entries = read_entries(source.read_bytes())
    count = len(entries) + SEARCH_COUNT_SLACK
    out = [
        b"; Sorvane packer-signature database, made by tools/make_packers.py",
        b"; %d entries from the public packer-signature list" % len(entries),
        # Nothing before the first ";" and no "s" before the number.
        b"; %d ;" % count,
        b";",
    ]
    for name, signature, ep_only in entries:
        out += [name, signature, ep_only, b""]
    output.write_bytes(b"\n".join(out) + b"\n")
    print("make_packers: %d entries, count line %d, written to %s" % (len(entries), count, output))


if __name__ == "__main__":
    main()
