"""The dialog run on a folder, as a screen reader and a user meet it.

Run by atspi_run.sh on a virtual X server with a session bus and the
accessibility bus. Starts PLOVIK on a folder of its own, reads it through
AT-SPI and works it with real keys and clicks (xdotool): the roles and names
of the dialog and its controls, the one drive and its description, the
pattern field's text changes and its text set as voice control sets it, the
radio buttons after real clicks, a search that lists only the folder's
files, Copy's clipboard targets and texts, a drag onto DROP_TARGET, a row's
default action, a failing Open's box, a list of 70,000 lines through its
rows and Copy All, and Quit. Prints what failed; exit status 1 when anything did.

Usage: atspi_check.py PLOVIK DROP_TARGET
With PLOVIK_DOCS_DIR set, the picture of the dialog after its search goes
there as folder.png.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi
from gi.repository import GLib

BOUND = float(os.environ.get("X_BOUND", "60"))
# The lines of the long list: more than 16-bit indexes reach.
LONG_LIST = 70000
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    return ok


def pump():
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def wait(pred, what):
    """Waits until pred() gives a true value, which it returns; fails the
    run when it still gives none after BOUND seconds."""
    end = time.monotonic() + BOUND
    while True:
        pump()
        try:
            value = pred()
        except Exception:  # the tree changes under us while it is built
            value = None
        if value:
            return value
        if time.monotonic() >= end:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.05)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def centre(acc):
    ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ext.x + ext.width // 2, ext.y + ext.height // 2


def click(acc):
    x, y = centre(acc)
    xdotool("mousemove", str(x), str(y), "click", "1")


def find(root, role, name=None):
    return pyatspi.findDescendant(
        root, lambda a: a.getRole() == role and (name is None or a.name == name))


def checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def rows(lst):
    return [lst.getChildAtIndex(i).name for i in range(lst.childCount)]


def clipboard(target):
    return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                          capture_output=True, check=False).stdout.decode("utf-8", "replace")


def the_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def make_tree(work):
    tree = os.path.join(work, "Documents")
    os.makedirs(os.path.join(tree, "SUB"))
    for rel in ("A.TXT", "SUB/B.TXT", "C D.TXT"):
        with open(os.path.join(tree, rel), "w") as f:
            f.write("x")
    with open(os.path.join(work, "OUTSIDE.TXT"), "w") as f:
        f.write("x")
    big = os.path.join(tree, "BIG")
    os.makedirs(big)
    for i in range(LONG_LIST):
        os.close(os.open(os.path.join(big, "F%05d.DAT" % i), os.O_CREAT | os.O_WRONLY, 0o644))
    # The opener: notes the path it was given; fails as told by "answer".
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    opener = os.path.join(bin_dir, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s/opened'\n"
                "read s < '%s/answer'\n"
                "[ \"$s\" = 0 ] || echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                "exit \"$s\"\n" % (work, work))
    os.chmod(opener, 0o755)
    answer(work, 0)
    return tree, bin_dir


def answer(work, status):
    with open(os.path.join(work, "answer"), "w") as f:
        f.write("%d\n" % status)


def opened(work):
    try:
        with open(os.path.join(work, "opened")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def check_roles_and_names(frame):
    check(frame.getRole() == pyatspi.ROLE_DIALOG, "the top level is a dialog, not %s" % frame.getRoleName())
    for role, name in ((pyatspi.ROLE_TEXT, "Pattern"), (pyatspi.ROLE_LIST, "Drives"),
                       (pyatspi.ROLE_LIST, "Results"), (pyatspi.ROLE_LIST, "Archive kinds"),
                       (pyatspi.ROLE_RADIO_BUTTON, "Also"), (pyatspi.ROLE_RADIO_BUTTON, "Only"),
                       (pyatspi.ROLE_CHECK_BOX, "Search Archives"), (pyatspi.ROLE_PUSH_BUTTON, "Search"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Quit")):
        check(find(frame, role, name) is not None, "no %s named %r" % (pyatspi.Role(role), name))


def check_drive(frame, tree):
    drives = find(frame, pyatspi.ROLE_LIST, "Drives")
    check(rows(drives) == ["[-C-]"], "the drives list holds %r, not just [-C-]" % rows(drives))
    desc = drives.getChildAtIndex(0).description
    check(desc.startswith("C: %s (" % tree) and desc.endswith(")"),
          "the drive's description is %r" % desc)


def check_typing(frame):
    pattern = find(frame, pyatspi.ROLE_TEXT, "Pattern")
    events = []

    def on_text(ev):
        if ev.source == pattern:
            events.append((ev.type, ev.detail1, ev.detail2, ev.any_data))

    pyatspi.Registry.registerEventListener(on_text, "object:text-changed")
    pattern.queryComponent().grabFocus()
    wait(lambda: pattern.getState().contains(pyatspi.STATE_FOCUSED), "the pattern field's focus")
    xdotool("key", "End")
    pump()
    # A key, the text after it, and the one change it is heard as.
    for key, text, change in (("x", "*.*x", "insert"), ("BackSpace", "*.*", "delete")):
        del events[:]
        xdotool("key", key)
        wait(lambda: pattern.queryText().getText(0, -1) == text, "the text after " + key)
        wait(lambda: events, "the text change after " + key)
        time.sleep(0.3)  # for any change that would follow
        pump()
        check(events == [("object:text-changed:" + change, 3, 1, "x")],
              "%s was heard as %r, not one %s of x" % (key, events, change))
    pyatspi.Registry.deregisterEventListener(on_text, "object:text-changed")
    xdotool("key", "ctrl+a", "BackSpace")
    xdotool("type", "A.*")
    wait(lambda: pattern.queryText().getText(0, -1) == "A.*", "the pattern A.*")
    # Voice control sets the whole text; the search must use it (it finds
    # more than A.* does).
    check(pattern.queryEditableText().setTextContents("*.TXT"), "setTextContents refused")
    wait(lambda: pattern.queryText().getText(0, -1) == "*.TXT", "the pattern *.TXT")


def check_radio_clicks(frame):
    archives = find(frame, pyatspi.ROLE_CHECK_BOX, "Search Archives")
    also = find(frame, pyatspi.ROLE_RADIO_BUTTON, "Also")
    only = find(frame, pyatspi.ROLE_RADIO_BUTTON, "Only")
    # What is clicked, then Search Archives, Also and Only as shown.
    steps = ((archives, True, True, False), (only, True, False, True), (archives, False, True, False),
             (archives, True, True, False), (archives, False, True, False))
    for i, (target, want_archives, want_also, want_only) in enumerate(steps):
        click(target)
        try:
            wait(lambda: (checked(archives), checked(also), checked(only)) == (want_archives, want_also, want_only),
                 "step %d" % i)
        except RuntimeError:
            check(False, "after click %d on %s: archives, also, only are %r" %
                  (i, target.name, (checked(archives), checked(also), checked(only))))


def search(frame, want=("C:\\A.TXT", "C:\\C D.TXT", "C:\\SUB\\B.TXT")):
    """Presses Enter in the pattern field; checks the lines listed, in any
    order, once the search has ended."""
    results = find(frame, pyatspi.ROLE_LIST, "Results")
    pattern = find(frame, pyatspi.ROLE_TEXT, "Pattern")
    pattern.queryComponent().grabFocus()
    wait(lambda: pattern.getState().contains(pyatspi.STATE_FOCUSED), "the pattern field's focus")
    xdotool("key", "Return")
    wait(lambda: results.childCount == len(want), "the result lines")
    wait(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Search"), "the search's end")
    lines = sorted(rows(results))
    check(lines == sorted(want), "the search of %r listed %r" % (pattern.queryText().getText(0, -1), lines))
    return results


def check_inserted_pattern(frame):
    """Text inserted through the accessible interface is searched for."""
    pattern = find(frame, pyatspi.ROLE_TEXT, "Pattern")
    check(pattern.queryEditableText().insertText(0, "B", 1), "insertText refused")
    wait(lambda: pattern.queryText().getText(0, -1) == "B*.TXT", "the pattern B*.TXT")
    search(frame, ["C:\\SUB\\B.TXT"])


def shown_windows(pid):
    return len(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                              capture_output=True, check=False).stdout.split())


def check_long_list(pid, frame, tree, work):
    """70,000 lines: every row through the accessible interface and Copy
    All, the rows past 16-bit indexes too; row 65,536 opened and copied."""
    pattern = find(frame, pyatspi.ROLE_TEXT, "Pattern")
    results = find(frame, pyatspi.ROLE_LIST, "Results")
    check(pattern.queryEditableText().setTextContents("*.DAT"), "setTextContents refused")
    wait(lambda: pattern.queryText().getText(0, -1) == "*.DAT", "the pattern *.DAT")
    pattern.queryComponent().grabFocus()
    wait(lambda: pattern.getState().contains(pyatspi.STATE_FOCUSED), "the pattern field's focus")
    xdotool("key", "Return")
    wait(lambda: results.childCount == LONG_LIST, "%d result lines" % LONG_LIST)
    wait(lambda: find(frame, pyatspi.ROLE_PUSH_BUTTON, "Search"), "the long search's end")
    x, y = centre(results.getChildAtIndex(0))
    before = shown_windows(pid)
    xdotool("mousemove", str(x), str(y), "click", "3")
    # The menu is a window more of the program's (a look through the
    # accessible tree would walk the 70,000 rows).
    wait(lambda: shown_windows(pid) > before, "the line's menu")
    xdotool("key", "a")
    want = set("C:\\BIG\\F%05d.DAT" % i for i in range(LONG_LIST))
    lines = wait(lambda: [ln for ln in clipboard("UTF8_STRING").split("\n") if ln.endswith(".DAT")],
                 "Copy All's lines")
    check(len(lines) == LONG_LIST, "Copy All took %d lines, not %d" % (len(lines), LONG_LIST))
    check(set(lines) == want, "Copy All took %d of the %d lines" % (len(set(lines) & want), LONG_LIST))
    for i in (0, 65534, 65535, 65536, LONG_LIST - 1):
        name = results.getChildAtIndex(i).name
        check(i < len(lines) and name == lines[i], "row %d reads %r, not as Copy All took it" % (i, name))
    # Its default action opens it and leaves it selected: Ctrl+C copies it.
    row = results.getChildAtIndex(65535)
    host = os.path.join(tree, "BIG", row.name.rsplit("\\", 1)[-1])
    answer(work, 0)
    row.queryAction().doAction(0)
    wait(lambda: opened(work)[-1:] == [host], "the opener of row 65535")
    results.queryComponent().grabFocus()
    wait(lambda: results.getState().contains(pyatspi.STATE_FOCUSED), "the results list's focus")
    xdotool("key", "ctrl+c")
    wait(lambda: clipboard("UTF8_STRING") == row.name, "row 65535 copied")
    check(clipboard("text/uri-list") == "file://%s\r\n" % host, "row 65535's file is %r" % clipboard("text/uri-list"))


def row_named(results, name):
    for i in range(results.childCount):
        if results.getChildAtIndex(i).name == name:
            return results.getChildAtIndex(i)
    raise RuntimeError("no row " + name)


def picture(frame, docs):
    """The dialog after its search with a drive's tip shown, for the README."""
    drives = find(frame, pyatspi.ROLE_LIST, "Drives")
    x, y = centre(drives.getChildAtIndex(0))
    xdotool("mousemove", str(x), str(y))
    time.sleep(1.5)  # until the tip shows
    ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (ext.width + 140, ext.height, ext.x, ext.y),
                    "+repage", os.path.join(docs, "folder.png")], check=True)


def check_copy(results, tree):
    row = row_named(results, "C:\\C D.TXT")
    click(row)
    wait(lambda: row.getState().contains(pyatspi.STATE_SELECTED), "the clicked row's selection")
    xdotool("key", "ctrl+c")
    uri = "file://%s/C%%20D.TXT\r\n" % tree
    wait(lambda: clipboard("text/uri-list") == uri, "the copied URI list")
    targets = clipboard("TARGETS").split()
    check("text/uri-list" in targets and "UTF8_STRING" in targets and "x-special/gnome-copied-files" in targets,
          "the clipboard offers %r" % targets)
    copied = clipboard("x-special/gnome-copied-files")
    check(copied == "copy\n" + uri.rstrip("\r\n"), "the copied files for GTK file managers are %r" % copied)
    check(clipboard("UTF8_STRING") == "C:\\C D.TXT", "the copied text is %r" % clipboard("UTF8_STRING"))


def check_drag(results, tree, drop_target, work):
    out = os.path.join(work, "dropped")
    target = subprocess.Popen([drop_target, out, "20", "20"])
    try:
        wait(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Plovik drop target$"],
                                    capture_output=True).returncode == 0, "the drop target")
        time.sleep(0.5)
        x, y = centre(row_named(results, "C:\\SUB\\B.TXT"))
        xdotool("mousemove", str(x), str(y), "mousedown", "1")
        for k in range(1, 11):  # through the drag distance, then onto the target
            xdotool("mousemove", str(x + 3 * k), str(y))
            time.sleep(0.03)
        for k in range(1, 21):
            xdotool("mousemove", str(x + 30 + (140 - x - 30) * k // 20), str(y + (110 - y) * k // 20))
            time.sleep(0.03)
        # Released once the target has seen the drag come in.
        wait(lambda: os.path.exists(out + ".entered"), "the drag over the drop target")
        xdotool("mouseup", "1")
        wait(lambda: os.path.exists(out), "the drop")
        target.wait(timeout=BOUND)
        with open(out) as f:
            got = f.read()
        host = os.path.join(tree, "SUB", "B.TXT")
        check(got == "url:file://%s\ntext:%s\n" % (host, host), "the drop target got %r" % got)
    finally:
        if target.poll() is None:
            target.kill()
            target.wait()


def check_open(app, frame, results, tree, work):
    row = row_named(results, "C:\\A.TXT")
    action = row.queryAction()
    check(action.nActions >= 1, "a row has no action")
    action.doAction(0)
    wait(lambda: opened(work), "the opener")
    check(opened(work) == [os.path.join(tree, "A.TXT")], "the row's action opened %r" % opened(work))
    # A failing opener: a box of its own says which file and why.
    answer(work, 3)
    row_named(results, "C:\\SUB\\B.TXT").queryAction().doAction(0)
    box = wait(lambda: find(app, pyatspi.ROLE_ALERT) or find(app, pyatspi.ROLE_DIALOG, "Plovik"), "the box")
    text = " ".join(a.name for a in pyatspi.findAllDescendants(box, lambda a: a.getRole() == pyatspi.ROLE_LABEL))
    check(box.name == "Plovik", "the box is captioned %r" % box.name)
    check(os.path.join(tree, "SUB", "B.TXT") in text and "no application" in text, "the box says %r" % text)
    ok = find(box, pyatspi.ROLE_PUSH_BUTTON, "OK")
    ok.queryAction().doAction(0)
    wait(lambda: not (find(app, pyatspi.ROLE_ALERT) or find(app, pyatspi.ROLE_DIALOG, "Plovik")), "the box's end")


def main():
    plovik, drop_target = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="plovik-atspi-")
    proc = None
    try:
        tree, bin_dir = make_tree(work)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", PATH=bin_dir + ":" + os.environ["PATH"])
        proc = subprocess.Popen([plovik, tree], env=env)
        app = wait(lambda: the_app(proc.pid), "the program on the accessibility bus")
        frame = wait(lambda: find(app, pyatspi.ROLE_DIALOG) or find(app, pyatspi.ROLE_FRAME)
                     or find(app, pyatspi.ROLE_FILLER), "the dialog")
        wait(lambda: find(frame, pyatspi.ROLE_LIST, "Drives"), "the controls")
        check_roles_and_names(frame)
        check_drive(frame, tree)
        check_typing(frame)
        check_radio_clicks(frame)
        results = search(frame)
        if os.environ.get("PLOVIK_DOCS_DIR"):
            picture(frame, os.environ["PLOVIK_DOCS_DIR"])
        check_copy(results, tree)
        check_drag(results, tree, drop_target, work)
        check_open(app, frame, results, tree, work)
        check_inserted_pattern(frame)
        check_long_list(proc.pid, frame, tree, work)
        quit_button = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Quit")
        start = time.monotonic()
        quit_button.queryAction().doAction(0)
        status = proc.wait(timeout=BOUND)
        print("Quit to the end of the process: %.0f ms" % ((time.monotonic() - start) * 1000))
        check(status == 0, "the program ended with status %d" % status)
    except Exception as e:  # pylint: disable=broad-except
        traceback.print_exc()
        check(False, "%s: %s" % (type(e).__name__, e))
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
