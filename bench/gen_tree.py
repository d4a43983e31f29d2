#!/usr/bin/env python3
"""Generate a reproducible directory tree of empty files for the walk benchmark.

Usage: gen_tree.py [--seed N] [--dirs N] [--files N] DIR

The tree goes into DIR (created when missing). Its shape depends only on the
seed and the sizes: directories hang off earlier ones with a bias towards a
few wide parents, depth is capped at 9 so every path stays far below 259
characters, and files are spread over the directories with a skewed count per
directory. About a seventh of the files end in .TXT in mixed case. Names hold
no dot at the start and no backslash, so every file is one both the finder
and find(1) report.

A stamp file DIR.stamp next to the tree records seed and sizes; a tree whose
stamp matches is left as it is. A tree with a different stamp is replaced; a
non-empty DIR without a stamp is never touched.
"""

import argparse
import os
import random
import shutil
import sys

MAX_DEPTH = 9
EXTENSIONS = ["DAT", "C", "H", "LOG", "DOC", "BIN", "ZZZ", "CFG", "OBJ", "LST", "BAK", "INI"]
TXT_SPELLINGS = ["TXT", "txt", "Txt", "tXt", "TxT"]
NAME_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def stamp_text(seed, dirs, files):
    return f"plovik-bench tree v1 seed={seed} dirs={dirs} files={files}\n"


def base_name(rng, index):
    """An 8.3-style base name, mixed case, unique through its index."""
    prefix = "".join(rng.choice(NAME_LETTERS) for _ in range(rng.randint(1, 3)))
    return f"{prefix}{index:05d}"


def plan_tree(seed, dirs, files):
    """Return (directories, files) as lists of relative paths, in creation order."""
    rng = random.Random(seed)
    # Each directory: (relative path, depth). Index 0 is the tree's root.
    tree = [("", 0)]
    # Parents drawn from this pool; a directory enters it several times when
    # it is "wide", which varies the fan-out from 1 to a few hundred.
    pool = [0] * 8
    child_count = [0]
    for i in range(1, dirs + 1):
        parent = rng.choice(pool)
        parent_path, parent_depth = tree[parent]
        child_count[parent] += 1
        name = base_name(rng, i)
        path = f"{parent_path}/{name}" if parent_path else name
        depth = parent_depth + 1
        tree.append((path, depth))
        child_count.append(0)
        if depth < MAX_DEPTH:
            weight = rng.choice([1, 1, 1, 2, 3, 8])
            pool.extend([i] * weight)
    # Skewed file counts: a log-normal weight per directory.
    weights = [rng.lognormvariate(0.0, 1.2) for _ in tree]
    owners = rng.choices(range(len(tree)), weights=weights, k=files)
    file_paths = []
    for n, owner in enumerate(owners):
        if rng.randrange(7) == 0:
            ext = rng.choice(TXT_SPELLINGS)
        else:
            ext = rng.choice(EXTENSIONS)
        name = f"{base_name(rng, n)}.{ext}"
        dir_path = tree[owner][0]
        file_paths.append(f"{dir_path}/{name}" if dir_path else name)
    return [p for p, _ in tree[1:]], file_paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1989)
    parser.add_argument("--dirs", type=int, default=20000)
    parser.add_argument("--files", type=int, default=300000)
    parser.add_argument("dir")
    args = parser.parse_args()

    root = os.path.abspath(args.dir)
    stamp_path = root + ".stamp"
    wanted = stamp_text(args.seed, args.dirs, args.files)
    if os.path.isdir(root) and os.path.isfile(stamp_path):
        with open(stamp_path) as f:
            if f.read() == wanted:
                print(f"gen_tree: {root} is up to date ({wanted.strip()})")
                return 0
        # Remove the stamp first: an interrupted removal must not leave a
        # half tree that looks current.
        os.unlink(stamp_path)
        shutil.rmtree(root)
    elif os.path.isdir(root) and os.listdir(root):
        sys.exit(f"gen_tree: {root} exists, is not empty and has no stamp; not touching it")

    dir_paths, file_paths = plan_tree(args.seed, args.dirs, args.files)
    os.makedirs(root, exist_ok=True)
    for rel in dir_paths:
        os.mkdir(os.path.join(root, rel))
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for rel in file_paths:
        os.close(os.open(os.path.join(root, rel), flags, 0o644))
    with open(stamp_path, "w") as f:
        f.write(wanted)
    txt = sum(1 for p in file_paths if p.upper().endswith(".TXT"))
    print(f"gen_tree: {root}: {len(dir_paths)} directories, {len(file_paths)} files ({txt} *.TXT)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
