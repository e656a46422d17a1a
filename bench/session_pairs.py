"""The image pairs that a program's session on an image makes cheap: a tree
of 5,000+ entries walked, 500 small files copied both ways, on the FAT16
images of bench.py (I: and W:, which this module fills further) and the
same pairs as image_pairs and these on a FAT32 image of 1 GiB (J: to read,
X: to write, made here by mkfs.fat and filled by mcopy -m).

bench.py calls pairs(runner, layout, sh, bench) from build_pairs; `bench`
is bench.py itself, for its Pair, extractors and the corpus helpers.
"""

import collections
import filecmp
import json
import os
import re
import shutil
import subprocess

TREE_DIRS = 50  # D00..D49 of 101 files: 5,050 files, 5,100 entries with the directories
TREE_FILES = 101
SMALL_FILES = 500
SMALL_BYTES = 2000
FAT32_MIB = 1024


def _env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")


def _mtools(args, check=True):
    return subprocess.run(args, env=_env(), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")


def _has(image, dos):
    return _mtools(["mdir", "-i", image, dos], check=False).returncode == 0


def _host_small(layout):
    """The 500 small files on D: (the source of the copies onto an image)."""
    path = os.path.join(layout.drive, "SMALL")
    if not os.path.isdir(path) or len(os.listdir(path)) != SMALL_FILES:
        if os.path.exists(path):
            shutil.rmtree(path)
        os.makedirs(path)
        for i in range(SMALL_FILES):
            with open(os.path.join(path, "S%04d.TXT" % i), "wb") as f:
                f.write((("small file %d " % i) * 200).encode()[:SMALL_BYTES])
    return path


def _host_tree(layout):
    path = os.path.join(layout.images, "tree-src", "TREE")
    if not os.path.isdir(path):
        for d in range(TREE_DIRS):
            sub = os.path.join(path, "D%02d" % d)
            os.makedirs(sub)
            for i in range(TREE_FILES):
                with open(os.path.join(sub, "F%04d.DAT" % i), "wb") as f:
                    f.write(b"0123456789")
    return path


def _fill_read(image, layout, small):
    if not _has(image, "::/TREE"):
        _mtools(["mcopy", "-s", "-m", "-i", image, _host_tree(layout), "::/"])
    if not _has(image, "::/SMALL"):
        _mtools(["mcopy", "-s", "-m", "-i", image, small, "::/"])


def _make_fat32(layout, bench, small):
    """The FAT32 images: J: read (as I: plus the tree and the small files),
    X: write (as W:), each checked by fsck.fat."""
    read32 = os.path.join(layout.images, "READ32.IMG")
    pristine = os.path.join(layout.images, "WRITE32.ORIG")
    stamp_path = os.path.join(layout.images, "fat32-stamp.json")
    stamp = {"version": 1, "scale": layout.scale, "mib": FAT32_MIB, "files": layout.image_files,
             "group": layout.image_group_files, "mid": layout.mid_bytes}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp and os.path.exists(read32) and os.path.exists(pristine):
                return read32, pristine
    except (OSError, ValueError):
        pass
    print("data: making the FAT32 images", flush=True)
    for path, label in ((read32, "ORVREAD32"), (pristine, "ORVWRITE32")):
        if os.path.exists(path):
            os.unlink(path)
        with open(path, "wb") as f:
            f.truncate(FAT32_MIB << 20)
        subprocess.run(["mkfs.fat", "-F", "32", "-n", label, path], check=True,
                       stdout=subprocess.DEVNULL)
    _mtools(["mmd", "-i", read32, "::/BIG", "::/TXT"])
    _mtools(["mcopy", "-m", "-i", read32, layout.mid, "::/BIG/"])
    _mtools(["mcopy", "-m", "-i", read32] + [os.path.join(layout.corpus, n)
                                              for n in bench.image_txt_names(layout)] + ["::/TXT/"])
    scratch = os.path.join(layout.images, "scratch32")
    if os.path.exists(scratch):
        shutil.rmtree(scratch)
    names = bench.many_names(layout.image_files)
    bench.fill_image_dir(read32, "LIST", os.path.join(scratch, "LIST"), names, 100)
    _fill_read(read32, layout, small)
    bench.fill_image_dir(pristine, "DEL", os.path.join(scratch, "DEL"), names, 10)
    bench.fill_image_dir(pristine, "ATTR", os.path.join(scratch, "ATTR"), names, 10)
    _mtools(["mmd", "-i", pristine, "::/SMALLIN"])
    shutil.rmtree(scratch)
    for path in (read32, pristine):
        subprocess.run(["fsck.fat", "-n", path], check=True, stdout=subprocess.DEVNULL)
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)
    return read32, pristine


def _restore(pristine, image):
    subprocess.run(["cp", "--sparse=always", pristine, image], check=True)
    # A minute in the past, as bench.age_image dates the FAT16 one.
    past = os.stat(image).st_mtime - 60
    os.utime(image, (past, past))
    os.sync()


def _fsck(image):
    result = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    return "" if result.returncode == 0 else "fsck.fat -n: " + result.stdout.strip()[-200:]


def _mdir_tree_names(path, bench):
    """mdir -/ lists each file as base and extension: F0001    DAT."""
    return collections.Counter("%s.%s" % (m.group(1), m.group(2)) for line in bench.lines_of(path)
                               for m in [re.match(r"^(F\d+) +(DAT) ", line)] if m)


def _nuvra_names(path, bench):
    return collections.Counter(re.split(r"[\\/]", line)[-1].upper()
                               for line in bench.lines_of(path)
                               if line.strip().upper().endswith(".DAT"))


def _kind_pairs(runner, layout, sh, bench, tag, read_letter, write_letter, rimg, wimg,
                restore_write, with_basic):
    """The pairs of one image kind: `tag` names them, the letters map the
    images for ours, rimg and wimg name them for mtools (relative to D:)."""
    q, n, b = runner.program("quarl"), runner.program("nuvra"), runner.program("brone")
    t, z, m = runner.program("tova"), runner.program("zerk"), runner.program("mesk")
    files = layout.image_files
    wpath = os.path.join(layout.drive, wimg)
    small_out = os.path.join(layout.drive, "SMALLOUT")
    mid_out = os.path.join(layout.copy_dir, "MID.DAT")
    nothing = lambda p: collections.Counter()
    tree_names = TREE_DIRS * TREE_FILES
    checked = collections.Counter()

    def first_two(key):
        checked[key] += 1
        return checked[key] <= 2

    def clear_small_out():
        if os.path.exists(small_out):
            shutil.rmtree(small_out)
        os.makedirs(small_out)
        os.sync()

    def check_small_out():
        got = sorted(os.listdir(small_out)) if os.path.isdir(small_out) else []
        if len(got) != SMALL_FILES:
            return "%d of %d small files copied" % (len(got), SMALL_FILES)
        if first_two(tag + "small-out"):
            src = os.path.join(layout.drive, "SMALL")
            for name in got:
                if not filecmp.cmp(os.path.join(src, name.upper()), os.path.join(small_out, name),
                                   shallow=False):
                    return "%s differs" % name
        return ""

    def check_small_in():
        listing = _mtools(["mdir", "-b", "-i", wpath, "::/SMALLIN"], check=False).stdout
        count = sum(1 for line in listing.splitlines() if line.upper().endswith(".TXT"))
        if count != SMALL_FILES:
            return "%d of %d small files on the image" % (count, SMALL_FILES)
        return _fsck(wpath) if first_two(tag + "small-in") else ""

    def check_deleted():
        listing = _mtools(["mdir", "-i", wpath, "::/DEL"], check=False).stdout
        left = len(re.findall(r"^F\d+ +DAT ", listing, re.M))
        if left:
            return "%d files left undeleted" % left
        return _fsck(wpath) if first_two(tag + "del") else ""

    def check_attrs():
        listing = _mtools(["mattrib", "-i", wpath, "::/ATTR/F*.DAT"], check=False).stdout
        marked = [line for line in listing.splitlines() if "::/ATTR/F" in line
                  and "R" in line.split("::")[0]]
        if len(marked) != files:
            return "%d of %d files read-only" % (len(marked), files)
        return _fsck(wpath) if first_two(tag + "attr") else ""

    def clear_mid_out():
        if os.path.exists(mid_out):
            os.unlink(mid_out)
        os.sync()

    def check_mid_out():
        if not os.path.exists(mid_out) or os.path.getsize(mid_out) != layout.mid_bytes:
            return "no whole copy made"
        if first_two(tag + "mid-out") and not filecmp.cmp(layout.mid, mid_out, shallow=False):
            return "copy differs from the original"
        return ""

    def check_mid_in():
        if not first_two(tag + "mid-in"):
            return ""
        problem = _fsck(wpath)
        if problem:
            return problem
        back = os.path.join(layout.out, tag + "MID.BACK")
        if os.path.exists(back):
            os.unlink(back)
        _mtools(["mcopy", "-i", wpath, "::/MID.DAT", back], check=False)
        same = os.path.exists(back) and filecmp.cmp(layout.mid, back, shallow=False)
        if os.path.exists(back):
            os.unlink(back)
        return "" if same else "the image's MID.DAT differs from the original"

    txt = bench.image_txt_names(layout)
    hits4 = bench.expected_corpus_hits(layout, txt)
    P = bench.Pair
    out = [
        P(tag + "nuvra", "find every file of a tree of %d entries on the image"
          % (tree_names + TREE_DIRS),
          [n, read_letter + r":\TREE\*.*"], ["mdir", "-/", "-a", "-i", rimg, "::/TREE"],
          lambda p: _nuvra_names(p, bench), lambda p: _mdir_tree_names(p, bench), tree_names),
        P(tag + "tova-small-out", "copy %d small files from the image to a folder" % SMALL_FILES,
          [t, read_letter + r":\SMALL\*.*", "D:\\SMALLOUT\\"],
          ["mcopy", "-n", "-i", rimg, "::/SMALL/*", "SMALLOUT/"],
          nothing, nothing, prepare=clear_small_out, check=check_small_out,
          done="same bytes"),
        P(tag + "tova-small-in", "copy %d small files from a folder onto the image" % SMALL_FILES,
          [t, r"D:\SMALL\*.*", write_letter + ":\\SMALLIN\\"],
          sh + ["mcopy -i %s SMALL/* ::/SMALLIN/" % wimg],
          nothing, nothing, prepare=restore_write, check=check_small_in, done="all copied"),
    ]
    if with_basic:
        out += [
            P(tag + "brone", "long listing of a directory of %d files on the image" % files,
              [b, read_letter + r":\LIST\*.*"], ["mdir", "-i", rimg, "::/LIST"],
              bench.names_matching(r"^(F\d+\.DAT) "), bench.mdir_names, files),
            P(tag + "quarl", "lines holding a word in %d files on the image (x4)" % len(txt),
              [q, read_letter + r":\TXT\*.TXT", "~" + bench.NEEDLE, "/lL", "/c"],
              sh + ["mtype -i %s '::/TXT/*.TXT' | grep %s" % (rimg, bench.NEEDLE)],
              bench.quarl_texts, bench.grep_texts, hits4["exact_lines"]),
            P(tag + "zerk", "delete a directory's %d files on the image" % files,
              [z, write_letter + r":\DEL\*.*"], ["mdel", "-i", wimg, "::/DEL/*"],
              nothing, nothing, prepare=restore_write, check=check_deleted, done="all deleted"),
            P(tag + "mesk", "make %d files on the image read-only" % files,
              [m, write_letter + r":\ATTR\F*.DAT", "/+01"],
              ["mattrib", "-i", wimg, "+r", "::/ATTR/F*.DAT"],
              nothing, nothing, prepare=restore_write, check=check_attrs, done="all read-only"),
            P(tag + "tova-out", "copy a file of %d MiB from the image to a folder"
              % (layout.mid_bytes >> 20),
              [t, read_letter + r":\BIG\MID.DAT", "D:\\OUT\\"],
              ["mcopy", "-i", rimg, "::/BIG/MID.DAT", "OUT/"],
              nothing, nothing, prepare=clear_mid_out, check=check_mid_out, done="same bytes"),
            P(tag + "tova-in", "copy a file of %d MiB from a folder onto the image"
              % (layout.mid_bytes >> 20),
              [t, r"D:\IMG\MID.DAT", write_letter + ":\\"],
              ["mcopy", "-i", wimg, "IMG/MID.DAT", "::/"],
              nothing, nothing, prepare=restore_write, check=check_mid_in, done="same bytes"),
        ]
    return out


def pairs(runner, layout, sh, bench):
    small = _host_small(layout)
    # FAT16: the images of bench.py, with the tree and the small files
    # added to the reading one and a target directory to the writing one.
    _fill_read(layout.read_image, layout, small)
    if not _has(layout.write_pristine, "::/SMALLIN"):
        _mtools(["mmd", "-i", layout.write_pristine, "::/SMALLIN"])
        bench.restore_write_image(layout)
    read32, pristine32 = _make_fat32(layout, bench, small)
    write32 = os.path.join(layout.images, "WRITE32.IMG")
    _restore(pristine32, write32)
    runner.ours_env["ORVANDEL_J"] = read32
    runner.ours_env["ORVANDEL_X"] = write32
    rel = lambda p: os.path.relpath(p, layout.drive)
    return (_kind_pairs(runner, layout, sh, bench, "s16-", "I", "W", rel(layout.read_image),
                        rel(layout.write_image), lambda: bench.restore_write_image(layout),
                        False) +
            _kind_pairs(runner, layout, sh, bench, "s32-", "J", "X", rel(read32), rel(write32),
                        lambda: _restore(pristine32, write32), True))
