"""The recovery pair of bench.py: PLOMIR bringing back a deleted photo of
50 MiB on a 1 GiB FAT32 image (an SD card's), against The Sleuth Kit's
`icat -r`, which reads a deleted file's clusters out of the same image.

The image is made once under BENCH_DATA/recovery with a stamp of its own:
a sparse file of 1 GiB formatted by mkfs.fat -F 32, a DCIM directory with a
few small pictures, the photo (the first bytes of the large file of the
data) and a picture written after it, then the photo deleted with mdel.
That deleted state is kept as RECOVER.ORIG; before every run, untimed, the
image the runs work on is copied back from it with `cp --sparse=always`, so
every PLOMIR run recovers the same file (the copy moves the 50 MiB and the
tables, not the holes). The first run of each side is checked: after
PLOMIR, fsck.fat -n finds the image clean and mtype reads the photo's bytes;
icat's output is the photo's bytes.
"""

import collections
import filecmp
import json
import os
import re
import shutil
import subprocess

PHOTO_DOS = "::/DCIM/IMG_0042.JPG"
PHOTO_PATH = "R:\\DCIM\\IMG_0042.JPG"


class Data:
    def __init__(self, layout):
        self.dir = os.path.join(layout.root, "recovery")
        self.image = os.path.join(self.dir, "RECOVER.IMG")
        self.pristine = os.path.join(self.dir, "RECOVER.ORIG")
        self.photo = os.path.join(self.dir, "IMG_0042.JPG")
        self.photo_bytes = min(50 << 20, layout.big_bytes)
        self.big = layout.big
        self.inode = None


def mtools(args, **kw):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")
    return subprocess.run(args, env=env, check=True, stdout=subprocess.PIPE, text=True, **kw)


def make_image(data):
    if os.path.exists(data.dir):
        shutil.rmtree(data.dir)
    os.makedirs(data.dir)
    with open(data.big, "rb") as src, open(data.photo, "wb") as dst:
        dst.write(src.read(data.photo_bytes))
    img = data.pristine
    with open(img, "wb") as f:
        f.truncate(1 << 30)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "SDCARD", img], check=True,
                   stdout=subprocess.DEVNULL)
    small = os.path.join(data.dir, "small")
    os.makedirs(small)
    for i in range(1, 6):
        with open(os.path.join(small, "IMG_%04d.JPG" % i), "wb") as f:
            f.write(os.urandom(200000 + 1000 * i))
    mtools(["mmd", "-i", img, "::/DCIM"])
    mtools(["mcopy", "-i", img] + sorted(os.path.join(small, n) for n in os.listdir(small))
           + ["::/DCIM/"])
    mtools(["mcopy", "-i", img, data.photo, PHOTO_DOS])
    after = os.path.join(small, "IMG_0043.JPG")
    with open(after, "wb") as f:
        f.write(os.urandom(300000))
    mtools(["mcopy", "-i", img, after, "::/DCIM/"])
    mtools(["mdel", "-i", img, PHOTO_DOS])
    shutil.rmtree(small)
    subprocess.run(["fsck.fat", "-n", img], check=True, stdout=subprocess.DEVNULL)


def deleted_inode(image):
    """The Sleuth Kit's address of the deleted photo's entry."""
    listing = subprocess.run(["fls", "-r", "-d", "-p", image], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    for line in listing.splitlines():
        m = re.match(r"^r/r \* (\d+):\s+DCIM/.MG_0042\.JPG$", line)
        if m:
            return m.group(1)
    raise RuntimeError("the deleted photo is not in fls's listing:\n" + listing)


def prepare(layout):
    data = Data(layout)
    stamp_path = os.path.join(layout.root, "recovery-stamp.json")
    stamp = {"version": 1, "scale": layout.scale, "photo": data.photo_bytes}
    try:
        with open(stamp_path) as f:
            fresh = json.load(f) == stamp and os.path.exists(data.pristine)
    except (OSError, ValueError):
        fresh = False
    if not fresh:
        print("data: making %s" % data.dir, flush=True)
        make_image(data)
        os.sync()
        with open(stamp_path, "w") as f:
            json.dump(stamp, f)
    data.inode = deleted_inode(data.pristine)
    return data


def restore(data):
    subprocess.run(["cp", "--sparse=always", data.pristine, data.image], check=True)
    os.sync()


def pairs(runner, layout, Pair):
    """The pair, built with bench.py's Pair class; drive R: is the image."""
    data = prepare(layout)
    runner.ours_env["ORVANDEL_R"] = data.image
    pid = "plomir-fat32"
    out_peer = os.path.join(layout.out, pid + ".peer.txt")
    checks = collections.Counter()

    def check():
        """The warm-up runs: ours first, then the peer's."""
        checks["runs"] += 1
        if checks["runs"] == 1:
            fsck = subprocess.run(["fsck.fat", "-n", data.image], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            if fsck.returncode != 0:
                return "fsck.fat -n: " + fsck.stdout.strip()[-200:]
            back = os.path.join(layout.out, "PHOTO.BACK")
            with open(back, "wb") as f:
                subprocess.run(["mtype", "-i", data.image, PHOTO_DOS], stdout=f, check=False,
                               env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            same = filecmp.cmp(data.photo, back, shallow=False)
            os.unlink(back)
            return "" if same else "the recovered photo differs from the original"
        if checks["runs"] == 2 and not filecmp.cmp(data.photo, out_peer, shallow=False):
            return "icat -r's output differs from the photo"
        return ""

    nothing = lambda p: collections.Counter()
    return [
        Pair(pid, "recover a deleted photo of %d MiB on a 1 GiB FAT32 image"
             % (data.photo_bytes >> 20),
             [runner.program("plomir"), PHOTO_PATH], ["icat", "-r", data.image, data.inode],
             nothing, nothing, prepare=lambda: restore(data), check=check,
             done="same bytes"),
    ]
