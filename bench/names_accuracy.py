#!/usr/bin/env python3
"""How often the choice of an archive's character set is right, on real
words: Debian's word lists (wngerman, wfrench, wspanish, wswedish,
witalian for CP437; hunspell-ru and wukrainian for CP866; skkdic for
CP932), upper-cased as DOS upper-cased names in each code page, cut to
8.3 names, some of them in folders, stored without any declared encoding
in ZIP archives ("/" between folders) and level-0 LZH archives ("\\"), of
1 to 20 names each. plovik-find lists them all, and an archive counts as
right when every name it shows is the true one.

The words of each list are split in two halves by a hash of the word: the
"held" half (the default) is the one to report; "tune" is for trying a
rule out. Every archive holds at least one name beyond ASCII.

With --case word the names keep the case of the word lists (and the
extensions are in small letters), as later tools stored them.

Usage: names_accuracy.py PLOVIK_FIND [--half held|tune] [--per-size N]
  [--locale LOCALE] [--seed N] [--case dos|word] [--all-wrong]
Needs: apt-get install wngerman wfrench wspanish wswedish witalian
  wukrainian hunspell-ru skkdic"""
import argparse
import collections
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

WESTERN = ["/usr/share/dict/ngerman", "/usr/share/dict/french", "/usr/share/dict/spanish",
           "/usr/share/dict/swedish", "/usr/share/dict/italian"]
CYRILLIC = ["/usr/share/hunspell/ru_RU.dic", "/usr/share/dict/ukrainian"]
JAPANESE = ["/usr/share/skk/SKK-JISYO.L"]
EXTS = ["TXT", "DOC", "EXE", "COM", "BAT", "DAT", "BAS", "C", "H", "PAS", "ZIP", "BMP", "PCX", "INI", "CFG",
        "LOG", "BAK", "HLP", "WRI", "DBF", "XLS", "WK1", "ASM", "PRG", "ME"]


def read_text(path):
    raw = open(path, "rb").read()
    for codec in ("utf-8", "euc_jp", "latin-1"):
        try:
            return raw.decode(codec)
        except UnicodeDecodeError:
            continue
    return raw.decode("latin-1")


def plain_words(path):
    """Words of a word list or a hunspell dictionary: letters only."""
    out = []
    for i, line in enumerate(read_text(path).splitlines()):
        if path.endswith(".dic") and i == 0:
            continue
        word = line.split("/")[0].strip()
        if len(word) >= 2 and word.isalpha():
            out.append(word)
    return out


def japanese_char(c):
    o = ord(c)
    return 0x3041 <= o <= 0x3096 or 0x30A1 <= o <= 0x30FC or 0x4E00 <= o <= 0x9FFF or c in "々〆"


def skk_words(path):
    """Readings without okurigana and their candidates: kana and kanji only."""
    out = []
    for line in read_text(path).splitlines():
        if line.startswith(";") or " /" not in line:
            continue
        reading, rest = line.split(" /", 1)
        cands = [c.split(";")[0] for c in rest.split("/") if c]
        for word in [reading] + cands:
            if word and all(japanese_char(c) for c in word):
                out.append(word)
    return out


def dos_upper(word, codec):
    """The word as DOS upper-cased it for the code page: a letter whose
    capital the code page holds becomes that capital, the others stay."""
    out = []
    for c in word:
        up = c.upper()
        if c.isascii():
            out.append(up)
            continue
        try:
            if len(up) == 1:
                up.encode(codec)
                out.append(up)
                continue
        except UnicodeEncodeError:
            pass
        out.append(c)
    return "".join(out)


def cut(text, codec, cb):
    """The longest start of text that encodes in cb bytes at most."""
    while len(text.encode(codec)) > cb:
        text = text[:-1]
    return text


def in_half(word, half):
    return (zlib.crc32(word.encode("utf-8")) & 1) == (0 if half == "held" else 1)


def load(paths, codec, half, japanese, case):
    words = []
    for path in paths:
        for w in (skk_words(path) if japanese else plain_words(path)):
            if not in_half(w, half):
                continue
            u = dos_upper(w, codec) if case == "dos" else w
            try:
                u.encode(codec)
            except UnicodeEncodeError:
                continue
            words.append(u)
    return sorted(set(words))


def make_name(rng, words, codec):
    """An 8.3 name, in one or two folders in about a third of the cases."""
    base = cut(rng.choice(words), codec, 8)
    name = base if rng.random() < 0.1 else base + "." + rng.choice(EXTS)
    folders = []
    if rng.random() < 0.35:
        folders = [cut(rng.choice(words), codec, 8) for _ in range(rng.randint(1, 2))]
    return folders, name


def zip_bytes(stored):
    body, central = b"", b""
    for raw in stored:
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0014, 10, 0, 0, 0, 0, 0, 1, 1, len(raw), 0, 0,
                               0, 0, 0, len(body)) + raw
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0, 0, 1, 1, len(raw), 0) + raw + b"x"
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(stored), len(stored), len(central), len(body), 0)
    return body + central + end


def lzh_bytes(stored):
    out = b""
    for raw in stored:
        h = b"-lh0-" + struct.pack("<IIIBBB", 1, 1, 0x5A215A21, 0x20, 0, len(raw)) + raw + b"\x34\x12"
        out += bytes([len(h), sum(h) & 0xFF]) + h + b"x"
    return out + b"\0"


def shown_text(kind, folders, name, codec):
    """What the line shows between the parentheses when read right."""
    if kind == "LZH":
        return name
    return "/".join(folders) + "/" + "/" + name if folders else "/" + name


def build(root, sets, per_size, rng):
    truth = {}
    for cp, (codec, words) in sets.items():
        os.mkdir(os.path.join(root, cp))
        for size in range(1, 21):
            for k in range(per_size):
                kind = "ZIP" if k % 2 == 0 else "LZH"
                while True:
                    names = [make_name(rng, words, codec) for _ in range(size)]
                    stored = [(("\\" if kind == "LZH" else "/").join(f + [n])).encode(codec) for f, n in names]
                    if any(max(s) > 0x7F for s in stored) and len(set(stored)) == len(stored):
                        break
                arc = "S%02dN%03d.%s" % (size, k, kind)
                with open(os.path.join(root, cp, arc), "wb") as f:
                    f.write(zip_bytes(stored) if kind == "ZIP" else lzh_bytes(stored))
                truth["C:\\%s\\%s" % (cp, arc)] = (cp, size, sorted(shown_text(kind, f, n, codec) for f, n in names),
                                                  stored)
    return truth


def list_all(find, root, locale):
    env = dict(os.environ, LC_ALL=locale)
    shown = collections.defaultdict(list)
    for kind in ("ZIP", "LZH"):
        out = subprocess.run([find, "-d", "C=" + root, "-a", kind, "-o", "*"], capture_output=True, env=env).stdout
        for line in out.split(b"\n"):
            if b"--> (" not in line:
                continue
            path, member = line.split(b"--> (", 1)
            shown[path.decode()].append(member[:-1].decode("utf-8", "replace"))
    return shown


def taken_for(arc, stored, got):
    """The code page whose reading of the names beyond ASCII the shown
    names hold most of."""
    kind = arc[-3:]
    best, cbest = "none", 0
    for cp in ("cp437", "cp866", "cp932"):
        c = 0
        for s in stored:
            if max(s) < 0x80:
                continue
            try:
                text = s.decode(cp)
            except UnicodeDecodeError:
                continue
            if kind == "LZH":
                text = text.rsplit("\\", 1)[-1]
            else:
                text = text.rsplit("/", 1)[0] + "//" + text.rsplit("/", 1)[-1] if "/" in text else "/" + text
            c += text in got
        if c > cbest:
            best, cbest = cp.upper(), c
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("find")
    ap.add_argument("--half", default="held", choices=["held", "tune"])
    ap.add_argument("--per-size", type=int, default=100)
    ap.add_argument("--locale", default="C.UTF-8")
    ap.add_argument("--seed", type=int, default=28)
    ap.add_argument("--case", default="dos", choices=["dos", "word"],
                    help="dos: upper-cased as DOS did; word: as the word list spells them (extensions too)")
    ap.add_argument("--all-wrong", action="store_true", help="list the wrong archives of every code page")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    sets = {"CP437": ("cp437", load(WESTERN, "cp437", args.half, False, args.case)),
            "CP866": ("cp866", load(CYRILLIC, "cp866", args.half, False, args.case)),
            "CP932": ("cp932", load(JAPANESE, "cp932", args.half, True, args.case))}
    if args.case == "word":
        EXTS[:] = [e.lower() for e in EXTS]
    for cp, (codec, words) in sets.items():
        print("%s: %d words in the %s half" % (cp, len(words), args.half))
    with tempfile.TemporaryDirectory() as root:
        truth = build(root, sets, args.per_size, rng)
        shown = list_all(args.find, root, args.locale)
    right = collections.Counter()
    total = collections.Counter()
    wrong_western = []
    taken = collections.Counter()
    for arc, (cp, size, names, stored) in sorted(truth.items()):
        got = sorted(shown.get(arc, []))
        ok = got == names
        total[cp, size] += 1
        right[cp, size] += ok
        if not ok:
            taken[cp, taken_for(arc, stored, got)] += 1
        if not ok and (cp == "CP437" or args.all_wrong):
            wrong_western.append((arc, names, got))
    print("\n| Names an archive | CP437 | CP866 | CP932 |\n|---|---|---|---|")
    for size in range(1, 21):
        cells = ["%d of %d (%.1f %%)" % (right[cp, size], total[cp, size], 100.0 * right[cp, size] / total[cp, size])
                 for cp in sets]
        print("| %d | %s |" % (size, " | ".join(cells)))
    cells = []
    for cp in sets:
        r = sum(right[cp, s] for s in range(1, 21))
        t = sum(total[cp, s] for s in range(1, 21))
        cells.append("%d of %d (%.2f %%)" % (r, t, 100.0 * r / t))
    print("| all | %s |" % " | ".join(cells))
    for (cp, other), c in sorted(taken.items()):
        print("%s archives read wrong, most names as %s: %d" % (cp, other, c))
    print("\nWestern archives read wrong: %d" % sum(1 for a, _, _ in wrong_western if "CP437" in a))
    for arc, names, got in wrong_western:
        print("%s\n  true:  %s\n  shown: %s" % (arc, " ".join(names), " ".join(got)))


if __name__ == "__main__":
    main()
