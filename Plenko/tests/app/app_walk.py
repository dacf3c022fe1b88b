#!/usr/bin/env python3
"""The whole application in a real window: builds a small home in a temporary folder (photos,
a PDF, installers, old files, caches, duplicates, a video and a song) and restores it with tar, starts Xvfb and a window
manager, and runs `plenko -appWalk` on that home. The walk (Plenko/apptest) presses every
control and checks the main flows; this script fails when it reports a failure, when the
process crashes or hangs, or when the log holds a QML warning.

usage: app_walk.py <plenko binary> <work folder>"""

import ctypes
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

DAY = 86400
# How long a walk may take before it counts as hung: well past a walk on a loaded two-core
# machine, and below the test's own time-out.
LIMIT = 540


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", *args], check=True)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def noise(n, seed):
    return random.Random(seed).randbytes(n)


def pdf_with_image(path, image, width, height, filter_name=None):
    """A one-page PDF showing one picture at full size: `image` holds its bytes, a JPEG
    (filter_name "DCTDecode") or plain RGB samples (no filter), which the document shrinker
    can make smaller."""
    filter_entry = b" /Filter /%s" % filter_name.encode() if filter_name else b""
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 800 600] /Resources << /XObject << /Im0 4 0 R >> >> "
        b"/Contents 5 0 R >>",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
        b"/BitsPerComponent 8%s /Length %d >>\nstream\n" % (width, height, filter_entry, len(image))
        + image + b"\nendstream",
    ]
    draw = b"q 800 0 0 600 0 0 cm /Im0 Do Q"
    objects.append(b"<< /Length %d >>\nstream\n" % len(draw) + draw + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    write(path, bytes(out))


def raw_rgb(source, width, height):
    """One frame of an ffmpeg test source as plain RGB samples."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", f"{source}=size={width}x{height}:rate=1",
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          check=True, stdout=subprocess.PIPE).stdout


def root_of(home):
    """The walk's temporary folder that holds the home."""
    return os.path.dirname(home)


def build_home(home):
    pictures = os.path.join(home, "Pictures")
    os.makedirs(pictures)
    # Photos: four scenes, one of them also as a smaller copy (a similar pair).
    for n, source in enumerate(["testsrc2", "smptebars", "mandelbrot", "rgbtestsrc"]):
        ffmpeg("-f", "lavfi", "-i", f"{source}=size=1600x1200:rate=1", "-frames:v", "1", "-q:v", "3",
               os.path.join(pictures, f"IMG_{1000 + n}.jpg"))
    ffmpeg("-i", os.path.join(pictures, "IMG_1000.jpg"), "-vf", "scale=1200:900", "-q:v", "4",
           os.path.join(pictures, "IMG_1000 small.jpg"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=640x480:rate=1", "-frames:v", "1",
           os.path.join(pictures, "screenshot.png"))
    # A camera photo over the 2 MB of "Photos over 2 MB": grain keeps the JPEG large.
    ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=2000x1500:rate=1", "-frames:v", "1", "-vf", "noise=alls=25:allf=u",
           "-q:v", "2", os.path.join(pictures, "DSC_2040.jpg"))
    with open(os.path.join(pictures, "IMG_1001.jpg"), "rb") as f:
        pdf_with_image(os.path.join(home, "Documents", "scan.pdf"), f.read(), 1600, 1200, "DCTDecode")
    # A document over the 10 MB of "Documents over 10 MB": a scan kept as plain samples.
    pdf_with_image(os.path.join(home, "Documents", "contract scan.pdf"), raw_rgb("testsrc2", 1900, 1800), 1900, 1800)
    write(os.path.join(home, "Documents", "notes.txt"), b"shopping list\n" * 200)
    # A big table, and an old archive of a log whose packing again (bsdtar through xz) lasts long
    # enough for the walk to quit in the middle of it. The table (about 14 MB) is just over the
    # 10 MB of "Documents over 10 MB": its xz at level 9 takes about a minute on two busy cores.
    rows = random.Random(7)
    write(os.path.join(home, "Documents", "measurements.csv"),
          b"".join(b"%d,%d,%.4f,sensor-%d\n" % (i, rows.randrange(10**9), rows.random(), rows.randrange(500))
                   for i in range(400_000)))
    log = os.path.join(root_of(home), "sensor.log")
    write(log, b"".join(b"%d,%d,%.4f,probe-%d\n" % (i, rows.randrange(10**9), rows.random(), rows.randrange(500))
                        for i in range(600_000)))
    with tarfile.open(os.path.join(home, "Documents", "sensor log 2016.tar.gz"), "w:gz", compresslevel=1) as tar:
        tar.add(log, arcname="sensor.log")
    os.remove(log)
    # Video and audio, for the previews.
    os.makedirs(os.path.join(home, "Videos"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
           os.path.join(home, "Videos", "clip.mp4"))
    # A video whose shrinking lasts long enough to be stopped: the walk stops it in flight.
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", "30", "-pix_fmt", "yuv420p",
           os.path.join(home, "Videos", "long clip.mp4"))
    os.makedirs(os.path.join(home, "Music"))
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", os.path.join(home, "Music", "tone.mp3"))
    # Installers and disk images, old and large enough to be offered.
    write(os.path.join(home, "Downloads", "tool-setup-1.4.deb"), noise(3 << 20, 1))
    write(os.path.join(home, "Downloads", "distro-live.iso"), noise(6 << 20, 2))
    write(os.path.join(home, "Downloads", "app-2.0.AppImage"), noise(2 << 20, 3))
    write(os.path.join(home, "Downloads", "archive.zip"), noise(1 << 20, 4))
    # The disk image again in a folder of virtual machines, where it is the copy that is kept (the
    # older one: below the temporary folder every copy's place counts alike), and the package
    # downloaded twice: the kept copy of each is an old installer another pile proposes.
    write(os.path.join(home, "VMs", "distro-live.iso"), noise(6 << 20, 2))
    write(os.path.join(home, "Downloads", "tool-setup-1.4 (1).deb"), noise(3 << 20, 1))
    # Duplicates in two places.
    copy = noise(2 << 20, 5)
    write(os.path.join(home, "Documents", "backup", "photos-2019.tar"), copy)
    write(os.path.join(home, "Old stuff", "photos-2019.tar"), copy)
    # An application's cache and a log.
    write(os.path.join(home, ".cache", "someapp", "blob.cache"), noise(4 << 20, 6))
    write(os.path.join(home, "Old stuff", "server.log"), b"GET / 200\n" * 50000)
    # Modification times set back by folder, years for the old downloads, disk images and archives.
    now = time.time()
    changed = {"Downloads": time.mktime((2016, 5, 14, 12, 0, 0, 0, 0, -1)),
               "VMs": time.mktime((2015, 11, 20, 12, 0, 0, 0, 0, -1)),
               "Old stuff": time.mktime((2017, 9, 2, 12, 0, 0, 0, 0, -1))}
    for folder, _, names in os.walk(home):
        top = os.path.relpath(folder, home).split(os.sep)[0]
        modified = changed.get(top, now - 400 * DAY)
        for name in names:
            os.utime(os.path.join(folder, name), (modified - 100 * DAY, modified))


def restore_home(home):
    """The home as a backup brings it back onto a new disk: built aside, packed with tar and
    unpacked in its place, so that every file keeps its old modification time while its birth
    and access times are the moment of the unpack."""
    aside = home + ".before"
    os.makedirs(aside)
    build_home(aside)
    packed = home + ".tar"
    subprocess.run(["tar", "-C", aside, "-cf", packed, "."], check=True)
    shutil.rmtree(aside)
    subprocess.run(["tar", "-C", home, "-xf", packed], check=True)
    os.remove(packed)


def start_display(work):
    """Xvfb on a free display and openbox on it; both are stopped by the caller."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    display = ":" + number
    ready = os.path.join(work, "wm-ready")
    env = dict(os.environ, DISPLAY=display)
    wm = subprocess.Popen(["openbox", "--startup", f"touch '{ready}'"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while not os.path.exists(ready):
        if time.time() > deadline or wm.poll() is not None:
            raise RuntimeError("the window manager did not start")
        time.sleep(0.05)
    return display, [wm, xvfb]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def orphans(helpers):
    """The processes this script adopted (it is their subreaper) that still run: Plenko's children
    that outlived it. Zombies are reaped on the way."""
    alive = []
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in helpers:
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if int(fields[1]) != me:
            continue
        if fields[0] == "Z":
            os.waitpid(int(entry), os.WNOHANG)
            continue
        alive.append(cmdline)
    return alive


def main():
    plenko, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The home lives in the system's temporary folder, not below the build tree: the core takes
    # every file below a folder named "build" for one a tool rebuilds, and proposes none of them.
    root = tempfile.mkdtemp(prefix="plenko-walk-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    restore_home(home)
    runtime = os.path.join(root, "run")
    os.makedirs(runtime, mode=0o700)
    display, helpers = start_display(root)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))}
    env.update(HOME=home, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software")
    report = os.path.join(root, "report.json")
    log_path = os.path.join(work, "plenko.log")
    # Plenko's children that outlive it come to this script, which can then see them.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    table = os.path.join(home, "Documents", "sensor log 2016.tar.gz")
    table_sha = sha(table)
    try:
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([plenko, "-appWalk", report], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                status = proc.wait(timeout=LIMIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                status = "hung"
    finally:
        for p in helpers:
            p.send_signal(signal.SIGTERM)
            p.wait()
    # The walk ends by quitting while a shrink runs: nothing it started may go on.
    helper_pids = {p.pid for p in helpers}
    deadline = time.time() + 30
    left = orphans(helper_pids)
    while left and time.time() < deadline:
        time.sleep(0.1)
        left = orphans(helper_pids)
    temp = os.path.join(home, ".cache", "Plenko", "tmp")
    work_files = [n for n in (os.listdir(temp) if os.path.isdir(temp) else []) if n.startswith(("shrink-", ".shrink-"))]
    with open(log_path, errors="replace") as f:
        text = f.read()
    sys.stdout.write(text)
    problems = []
    for cmdline in left:
        problems.append(f"a child process outlived plenko: {cmdline}")
    if status != "hung" and work_files:
        problems.append("the quit left shrink work files: " + ", ".join(work_files))
    if not os.path.exists(table) or sha(table) != table_sha:
        problems.append("the archive being shrunk at the quit is not as it was")
    if status == "hung":
        problems.append(f"the walk did not end within {LIMIT} s")
    elif status < 0:
        problems.append(f"plenko crashed (signal {-status})")
    elif status != 0:
        problems.append(f"plenko ended with status {status}")
    if isinstance(status, int) and status >= 0 and not os.path.exists(report):
        problems.append("the walk wrote no report")
    if os.path.exists(report):
        with open(report) as f:
            for failure in json.load(f)["failures"]:
                problems.append(f"{failure['what']}: {failure['detail']}")
    for line in text.splitlines():
        if (".qml:" in line or "qrc:/" in line) and not line.startswith("appWalk:"):
            problems.append("log: " + line)
    if problems:
        print("\nFAILED:\n  " + "\n  ".join(dict.fromkeys(problems)))
        print(f"(the walk's home is kept in {root})")
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("\nthe whole-application walk passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
