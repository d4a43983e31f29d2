#!/usr/bin/env python3
"""How often the choice of an archive's character set is right: generated
word lists per code page (CP437 Western, CP866 Russian, CP932 Japanese),
5,000 names each, stored without any declared encoding in ZIP archives of
10 names (NAMES_PER_ARCHIVE sets another count); plovik-find lists them,
and an archive counts as right when every name it shows is the true one.
NAMES_VERBOSE=1 also prints the archives read wrong; NAMES_LOCALE sets the
locale plovik-find runs in (C.UTF-8 unless given).
Usage: names_accuracy.py PLOVIK_FIND"""
import os
import random
import struct
import subprocess
import sys
import tempfile

CNAMES = 5000
CPERARCHIVE = int(os.environ.get("NAMES_PER_ARCHIVE", "10"))
EXTS = ["TXT", "DOC", "EXE", "ZIP", "DAT", "BAS", "C", "PAS", "txt", "doc"]


def western(rng):
    vowels = "aeiouaeiou" + "éèêàâäöüïôçñ"
    cons = "bcdfghjklmnprstvz"
    word = "".join(rng.choice(cons) + rng.choice(vowels) for _ in range(rng.randint(2, 4)))
    if not any(ch in word for ch in "éèêàâäöüïôçñ"):
        word = word[:-1] + rng.choice("éèàäöüç")
    return word.upper() if rng.random() < 0.5 else word.capitalize()


def russian(rng):
    vowels = "аеиоуыяюэ"
    cons = "бвгджзклмнпрстфхцчшщ"
    word = "".join(rng.choice(cons) + rng.choice(vowels) for _ in range(rng.randint(2, 4)))
    r = rng.random()
    if r < 0.45:
        word = word.upper()
    elif r < 0.8:
        word = word.capitalize()
    if rng.random() < 0.2:
        word += "_" + str(rng.randint(1, 2024))
    return word


def japanese(rng):
    hira = [chr(c) for c in range(0x3042, 0x3094)]
    kata = [chr(c) for c in range(0x30A2, 0x30F4)] + ["ー"]
    kanji = [chr(c) for c in range(0x4E00, 0x9FA0)]
    parts = []
    for _ in range(rng.randint(1, 3)):
        pool = rng.choice([hira, kata, kata, kanji, kanji])
        parts.append("".join(rng.choice(pool) for _ in range(rng.randint(1, 4))))
    word = "".join(parts)
    if rng.random() < 0.2:
        word = rng.choice(["DATA", "NEW", "V2", "DOC"]) + word
    return word


def names(fn, codec, rng):
    out = []
    while len(out) < CNAMES:
        name = fn(rng) + "." + rng.choice(EXTS)
        try:
            out.append((name, name.encode(codec)))
        except UnicodeEncodeError:
            continue
    return out


def zip_bytes(stored):
    body, central = b"", b""
    for raw in stored:
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, 0, 0, 0, 1, 1,
                               len(raw), 0, 0, 0, 0, 0, len(body)) + raw
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, 0, 1, 1, len(raw), 0) + raw + b"x"
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(stored), len(stored), len(central), len(body), 0)
    return body + central + end


def main():
    find = sys.argv[1]
    rng = random.Random(21)
    sets = {"CP437": names(western, "cp437", rng), "CP866": names(russian, "cp866", rng),
            "CP932": names(japanese, "cp932", rng)}
    with tempfile.TemporaryDirectory() as root:
        truth = {}
        for cp, lst in sets.items():
            os.mkdir(os.path.join(root, cp))
            for i in range(0, CNAMES, CPERARCHIVE):
                group = lst[i:i + CPERARCHIVE]
                arc = "A%04d.ZIP" % (i // CPERARCHIVE)
                with open(os.path.join(root, cp, arc), "wb") as f:
                    f.write(zip_bytes([raw for _, raw in group]))
                truth["C:\\%s\\%s" % (cp, arc)] = sorted("/" + n for n, _ in group)
        env = dict(os.environ, LC_ALL=os.environ.get("NAMES_LOCALE", "C.UTF-8"))
        out = subprocess.run([find, "-d", "C=" + root, "-a", "ZIP", "-o", "*"], capture_output=True,
                             env=env).stdout
        shown = {}
        for line in out.split(b"\n"):
            if b"--> (" not in line:
                continue
            path, member = line.split(b"--> (", 1)
            shown.setdefault(path.decode(), []).append(member[:-1].decode("utf-8", "replace"))
        for cp in sets:
            arcs = [a for a in truth if a.startswith("C:\\%s\\" % cp)]
            right = sum(1 for a in arcs if sorted(shown.get(a, [])) == truth[a])
            if os.environ.get("NAMES_VERBOSE"):
                for a in arcs:
                    if sorted(shown.get(a, [])) != truth[a]:
                        print(a, sorted(set(shown.get(a, [])) - set(truth[a])))
            cnames = sum(len(truth[a]) for a in arcs)
            rnames = sum(len(set(shown.get(a, [])) & set(truth[a])) for a in arcs)
            print("%s: %d of %d archives right (%.1f %%), %d of %d names (%.1f %%)" %
                  (cp, right, len(arcs), 100.0 * right / len(arcs), rnames, cnames, 100.0 * rnames / cnames))


if __name__ == "__main__":
    main()
