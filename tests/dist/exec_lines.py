"""The file managers' actions on a folder, read as each file manager reads
them: the Exec line of the Nemo action expanded and split by Nemo's rules
(its Quote key, then GLib's shell-like splitting), the KIO service menu's,
the file-manager action's and the desktop entry's by the Desktop Entry rules (the key file's
escapes, the Exec quoting, %F as one argument a file). Folders with a blank,
quotes, a backslash, a dollar, a newline and a leading dash must each reach
plovik as one argument after "--"; the real program then takes them all as
its drives. Where GLib's Python binding is installed, its own splitting and
its own desktop-entry launcher are run on the same lines as well.

Usage: exec_lines.py SOURCE_DIR [PLOVIK]   (exits 1 on a fault)
"""

import os
import subprocess
import sys
import tempfile

FOLDERS = [
    "My Docs",
    'Say "hi"',
    "it's here",
    "back\\slash $HOME `x`",
    "two\nlines",
    "  spaced  ",
    "#hash",
    "-rf",
    "--help",
]

faults = []


def fault(text):
    faults.append(text)
    print("FAIL: " + text, file=sys.stderr)


def read_group(path, group):
    """The keys of one group of a key file, their values unescaped as a
    string value is (\\s \\n \\t \\r \\\\)."""
    keys, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                current = line.strip("[]")
                continue
            if current == group and "=" in line:
                key, value = line.split("=", 1)
                keys[key.strip()] = unescape_value(value.strip())
    return keys


def unescape_value(value):
    out, i = [], 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
            out.append(escapes[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


# ---- The Desktop Entry Exec rules ------------------------------------------

RESERVED = set(" \t\n\"'\\><~|&;$*?#`")


def desktop_exec_argv(exec_line, files):
    """Splits an Exec value as the Desktop Entry rules say and expands its
    field codes for the files; None, with the fault said, where the line
    breaks a rule."""
    words, i = [], 0
    while i < len(exec_line):
        if exec_line[i] == " ":
            i += 1
            continue
        if exec_line[i] == '"':
            word, i = [], i + 1
            while i < len(exec_line) and exec_line[i] != '"':
                if exec_line[i] == "\\" and i + 1 < len(exec_line) and exec_line[i + 1] in '"`$\\':
                    i += 1
                elif exec_line[i] in "`$\\":
                    fault("Exec %r: %r unescaped inside quotes" % (exec_line, exec_line[i]))
                    return None
                word.append(exec_line[i])
                i += 1
            if i >= len(exec_line):
                fault("Exec %r: a quote is not closed" % exec_line)
                return None
            if "%" in "".join(word).replace("%%", ""):
                fault("Exec %r: a field code inside quotes" % exec_line)
                return None
            words.append(("quoted", "".join(word)))
            i += 1
            continue
        j = i
        while j < len(exec_line) and exec_line[j] != " ":
            j += 1
        word = exec_line[i:j]
        if RESERVED & set(word):
            fault("Exec %r: reserved characters in %r, unquoted" % (exec_line, word))
            return None
        words.append(("plain", word))
        i = j
    argv = []
    for kind, word in words:
        if kind == "plain" and word in ("%F", "%U"):
            argv.extend(files)
        elif kind == "plain" and word in ("%f", "%u"):
            argv.extend(files[:1])
        elif kind == "plain" and "%" in word.replace("%%", ""):
            fault("Exec %r: field code %r not on its own or not for files" % (exec_line, word))
            return None
        else:
            argv.append(word.replace("%%", "%"))
    return argv


# ---- Nemo's expansion and GLib's splitting ---------------------------------


def nemo_path(path, quote):
    """One path as Nemo puts it in the line for its Quote key: inside double
    quotes with '"' and '\\' escaped, inside single quotes with each "'"
    closed, escaped and opened again, or as it is."""
    if quote == "double":
        return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if quote == "single":
        return "'" + path.replace("'", "'\\''") + "'"
    return path


def nemo_command_line(exec_line, files, quote):
    """The command line Nemo builds: every %F becomes the paths, one after
    the other with a blank between."""
    return exec_line.replace("%F", " ".join(nemo_path(p, quote) for p in files))


def shell_split(line):
    """Splits a command line as GLib's g_shell_parse_argv does: blanks
    (space, tab, newline) between words, single quotes literal, double
    quotes with backslash before $ ` " \\ and newline, a backslash outside
    quotes taking the next character, '#' at a word's start a comment to the
    end of the line; None where a quote is not closed."""
    words, word, i, in_word = [], [], 0, False
    while i < len(line):
        c = line[i]
        if c in " \t\n":
            if in_word:
                words.append("".join(word))
                word, in_word = [], False
            i += 1
        elif c == "#" and not in_word:
            while i < len(line) and line[i] != "\n":
                i += 1
        elif c == "\\":
            in_word = True
            if i + 1 < len(line) and line[i + 1] != "\n":
                word.append(line[i + 1])
            i += 2
        elif c == "'":
            in_word = True
            j = line.find("'", i + 1)
            if j < 0:
                return None
            word.append(line[i + 1 : j])
            i = j + 1
        elif c == '"':
            in_word = True
            i += 1
            while i < len(line) and line[i] != '"':
                if line[i] == "\\" and i + 1 < len(line) and line[i + 1] in '$`"\\\n':
                    if line[i + 1] != "\n":
                        word.append(line[i + 1])
                    i += 2
                    continue
                word.append(line[i])
                i += 1
            if i >= len(line):
                return None
            i += 1
        else:
            in_word = True
            word.append(c)
            i += 1
    if in_word:
        words.append("".join(word))
    return words


def glib():
    try:
        from gi.repository import GLib  # noqa: F401

        return True
    except ImportError:
        return False


# ---- The checks ------------------------------------------------------------


def expect_argv(what, argv, files):
    want = ["plovik", "--"] + files
    if argv != want:
        fault("%s passes %r, not %r" % (what, argv, want))


def check_nemo(src, files):
    path = os.path.join(src, "dist/filemanager/plovik-search.nemo_action")
    keys = read_group(path, "Nemo Action")
    quote = keys.get("Quote", "")
    if keys.get("EscapeSpaces", "false") == "true":
        fault("%s: EscapeSpaces escapes blanks inside the quotes as well" % path)
    line = nemo_command_line(keys["Exec"], files, quote)
    expect_argv("the Nemo action (Quote=%s)" % (quote or "none"), shell_split(line), files)
    if glib():
        from gi.repository import GLib

        try:
            ok, argv = GLib.shell_parse_argv(line)
        except GLib.Error as e:
            ok, argv = False, [str(e)]
        expect_argv("the Nemo action split by GLib", list(argv) if ok else argv, files)
    return line


def check_desktop(src, files, rel, group):
    path = os.path.join(src, rel)
    keys = read_group(path, group)
    argv = desktop_exec_argv(keys["Exec"], files)
    if argv is not None:
        expect_argv("%s [%s]" % (rel, group), argv, files)
    return keys["Exec"]


def check_glib_launcher(exec_line, files, scratch):
    """GLib's own desktop-entry launcher runs the Exec line on the files:
    a recording plovik early in PATH gets its arguments."""
    from gi.repository import Gio, GLib

    bindir = os.path.join(scratch, "bin")
    os.makedirs(bindir, exist_ok=True)
    record = os.path.join(scratch, "argv")
    fake = os.path.join(bindir, "plovik")
    with open(fake, "w") as f:
        # Whole or not at all: the file appears once it is written.
        f.write('#!/bin/sh\nfor a in "$0" "$@"; do printf "%%s\\0" "$a"; done >"%s.new"\nmv "%s.new" "%s"\n'
                % (record, record, record))
    os.chmod(fake, 0o755)
    kf = GLib.KeyFile()
    data = "[Desktop Entry]\nType=Application\nName=Search\nExec=%s\n" % exec_line.replace("\\", "\\\\")
    kf.load_from_data(data, len(data.encode()), GLib.KeyFileFlags.NONE)
    os.environ["PATH"] = bindir + os.pathsep + os.environ.get("PATH", "")
    info = Gio.DesktopAppInfo.new_from_keyfile(kf)
    if os.path.exists(record):
        os.remove(record)
    info.launch([Gio.File.new_for_path(p) for p in files], None)
    for _ in range(200):
        if os.path.exists(record):
            break
        subprocess.run(["sleep", "0.05"])
    with open(record, "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    argv = [os.path.basename(argv[0].decode())] + [a.decode() for a in argv[1:]]
    expect_argv("GLib's launcher on Exec=%s" % exec_line, argv, files)


def check_plovik(plovik, files):
    """The real program takes every folder as a drive: it gets as far as
    the display, which is not there, and never to a wrong argument."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["QT_QPA_PLATFORM"] = ""
    run = subprocess.run([plovik, "--"] + files, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    err = run.stderr.decode(errors="replace")
    if run.returncode != 1 or "no display" not in err:
        fault("plovik on the folders: status %d, %r" % (run.returncode, err))


def main():
    src = sys.argv[1]
    plovik = sys.argv[2] if len(sys.argv) > 2 else ""
    with tempfile.TemporaryDirectory(prefix="plovik-exec-") as scratch:
        files = []
        for name in FOLDERS:
            os.mkdir(os.path.join(scratch, name))
            files.append(os.path.join(scratch, name))
        check_nemo(src, files)
        lines = [
            check_desktop(src, files, "ui/plovik.desktop", "Desktop Entry"),
            check_desktop(src, files, "dist/filemanager/plovik-search.desktop", "Desktop Action SearchWithPlovik"),
            check_desktop(src, files, "dist/filemanager/plovik-search-action.desktop", "X-Action-Profile folders"),
        ]
        if glib():
            for line in lines:
                check_glib_launcher(line, files, scratch)
        if plovik:
            check_plovik(plovik, files)
    if not glib():
        print("note: GLib's Python binding is missing: its own parser was not run", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
