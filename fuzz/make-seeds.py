#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<name>/.

The disk seeds are FAT images made with mkfs.fat and filled with mtools,
with files deleted for PLOMIR to find; an image is stored up to its last
byte that is not zero (the targets fill it up to its volume size again).
Run it again after a change of an input format; the seeds are committed.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def trimmed(data):
    return data.rstrip(b"\0")


def image(work, name, kib, mkfs_options, files, dirs=(), deleted=(), deleted_dirs=()):
    path = os.path.join(work, name + ".img")
    run("mkfs.fat", "-C", *mkfs_options, path, str(kib))
    for d in dirs:
        run("mmd", "-i", path, "::/" + d)
    for dos, content in files:
        host = os.path.join(work, "content")
        with open(host, "wb") as f:
            f.write(content)
        run("mcopy", "-i", path, host, "::/" + dos)
    for dos in deleted:
        run("mdel", "-i", path, "::/" + dos)
    for dos in deleted_dirs:
        run("mdeltree", "-i", path, "::/" + dos)
    with open(path, "rb") as f:
        return f.read()


def text(size, seed):
    return bytes((seed * 7 + i * 13) % 95 + 32 for i in range(size))


def disk_seeds(work):
    files = [
        ("LETTER.TXT", text(700, 1)),
        ("DOCS/REPORT.DOC", text(1500, 2)),
        ("DOCS/OLD/NOTES.TXT", text(300, 3)),
        ("BIG.BIN", text(5000, 4)),
        ("EMPTY.TXT", b""),
        ("KEEP.TXT", text(900, 5)),
        ("GONE/INSIDE.TXT", text(100, 6)),
    ]
    dirs = ["DOCS", "DOCS/OLD", "GONE"]
    deleted = ["LETTER.TXT", "DOCS/REPORT.DOC", "DOCS/OLD/NOTES.TXT", "BIG.BIN", "EMPTY.TXT"]
    images = {
        "fat12": image(work, "fat12", 64, ["-F", "12"], files, dirs, deleted, ["GONE"]),
        "fat12_label": image(work, "fat12l", 64, ["-F", "12", "-n", "WORK DISK", "-r", "16"],
                             files[:2], dirs[:1], deleted[:2]),
        "fat16": image(work, "fat16", 2100, ["-F", "16", "-s", "1"], files, dirs, deleted, ["GONE"]),
        "fat12_big_clusters": image(work, "fat12b", 1437, ["-F", "12", "-s", "64"],
                                    files[:1], (), deleted[:1]),
        "fat12_one_copy": image(work, "fat12o", 160, ["-F", "12", "-f", "1"], files, dirs, deleted),
    }
    # PLOMIR: byte 0 = options (1 /t, 2 /p, 4 /l, 8 as given) | target << 4.
    plomir = [
        ("fat12", [0x00, 0x14, 0x25, 0x34, 0x40, 0x56, 0x62, 0x70, 0x09]),
        ("fat16", [0x00, 0x14, 0x26, 0x40, 0x55]),
        ("fat12_big_clusters", [0x04, 0x02, 0x31]),
        ("fat12_one_copy", [0x00, 0x16, 0x54]),
        ("fat12_label", [0x00, 0x11]),
    ]
    for img, headers in plomir:
        for h in headers:
            put("plomir", "%s_%02x" % (img, h), bytes([h]) + trimmed(images[img]))
    # CIRV: byte 0 = options (1 write, 8 as given) | label length << 4;
    # bytes 1..15 the label.
    for img in images:
        for opts, label in ((0x00, b""), (0x01, b"FRESH"), (0x01, b"ELEVENCHARS"), (0x01, b"TWELVE CHARS")):
            header = bytes([opts | (len(label) << 4)]) + label.ljust(15, b"\0")
            put("cirv", "%s_%02x_%d" % (img, opts, len(label)), header + trimmed(images[img]))
    # Geometry: a boot sector, operations (kind, cluster, value), table bytes.
    for img, data in images.items():
        boot = data[:512]
        spf = struct.unpack("<H", boot[22:24])[0]
        table = trimmed(data[512:512 + spf * 512])
        ops = b""
        for kind, cluster, value in ((0, 2, 0), (1, 3, 0xFFF), (0, 3, 0), (1, 4, 5), (0, 4, 0),
                                     (1, 4094, 7), (0, 4095, 0), (1, 2, 0xABCD)):
            ops += struct.pack("<BHH", kind, cluster, value)
        put("geometry", img, boot + bytes([len(ops) // 5]) + ops + table)
    # Geometry on FAT32: bits 1-7 of the kind byte carry a cluster's bits
    # 16-22, so these reach clusters above 65535.
    fat32 = image(work, "fat32", 34000, ["-F", "32", "-s", "1"], files[:1], (), ())
    boot = fat32[:512]
    reserved, spf = struct.unpack("<H", boot[14:16])[0], struct.unpack("<I", boot[36:40])[0]
    table = trimmed(fat32[reserved * 512:(reserved + spf) * 512])
    ops = b""
    for kind, cluster, value in ((0, 2, 0), (1, 3, 0xFFFF), (0, 3, 0), (3, 4, 5), (2, 4, 0),
                                 (1, 65535, 7), (3, 400, 1), (2, 464, 0), (1, 2, 0xABCD)):
        ops += struct.pack("<BHH", kind, cluster, value)
    put("geometry", "fat32", boot + bytes([len(ops) // 5]) + ops + table)


def engine_seeds(work):
    """Small volumes of each FAT type holding the paths the engine targets
    name, a long name and a deleted file."""
    files = [
        ("LETTER.TXT", text(700, 1)),
        ("DOCS/REPORT.DOC", text(1500, 2)),
        ("DOCS/OLD/NOTES.TXT", text(300, 3)),
        ("BIG.BIN", text(5000, 4)),
        ("EMPTY.TXT", b""),
        ("KEEP.TXT", text(900, 5)),
        ("GONE/INSIDE.TXT", text(100, 6)),
        ("DOCS/A long name.text", text(200, 7)),
        ("WASTE.TMP", text(600, 8)),
    ]
    dirs = ["DOCS", "DOCS/OLD", "GONE"]
    images = {
        "fat12": image(work, "e12", 64, ["-F", "12", "-r", "32", "-n", "TINY", "--invariant"],
                       files, dirs, ["WASTE.TMP"]),
        "fat16": image(work, "e16", 2100, ["-F", "16", "-s", "1", "-r", "64", "--invariant"],
                       files, dirs, ["WASTE.TMP"]),
        "fat32": image(work, "e32", 33300, ["-F", "32", "-s", "1", "-f", "1", "--invariant"],
                       files, dirs, ["WASTE.TMP"]),
    }
    # fatread: byte 0 = options (1 in a partition, 8 as given) | fixed paths << 4.
    for img, data in images.items():
        for opts in (0x00, 0xF1):
            put("fatread", "%s_%02x" % (img, opts), bytes([opts]) + trimmed(data))
    # fatwrite: byte 0 = options; 12 operations (kind << 5 | variant << 4 | path).
    programs = {
        "files": [0x06, 0x16, 0x07, 0x20, 0x35, 0x40, 0x4A, 0x88, 0x19, 0x09, 0xE6, 0xAC],
        "dirs": [0x88, 0x09, 0xA8, 0x69, 0x4C, 0xAD, 0xA3, 0x8B, 0xBB, 0x62, 0xC5, 0xD4],
        "full": [0x16, 0x17, 0x19, 0x1A, 0x1C, 0x16, 0x17, 0x19, 0x1A, 0x30, 0x46, 0x47],
    }
    for img, data in images.items():
        for name, ops in programs.items():
            for opts in ((0x00,) if img == "fat32" else (0x00, 0x01)):
                put("fatwrite", "%s_%s_%02x" % (img, name, opts),
                    bytes([opts] + ops) + trimmed(data))
    # Hostile variants: short names DOS forbids (a backslash, a line feed),
    # a directory entry naming a file's data, two chains sharing clusters;
    # FAT32's (the largest seeds) at byte 0 only.
    for img, data in images.items():
        names, fake = crafted_images(data, img == "fat32")
        small = img != "fat32"
        for opts in ((0x00, 0xF1) if small else (0x00,)):
            put("fatread", "%s_names_%02x" % (img, opts), bytes([opts]) + trimmed(names))
            put("fatread", "%s_fake_%02x" % (img, opts), bytes([opts]) + trimmed(fake))
        for kind, edited, name, opts in (("names", names, "files", 0x00),
                                         ("fake", fake, "files", 0x00),
                                         ("fake", fake, "dirs", 0x01 if small else 0x00)):
            put("fatwrite", "%s_%s_%s_%02x" % (img, kind, name, opts),
                bytes([opts] + programs[name]) + trimmed(edited))


def entry_at(data, name11):
    """The offset of the one directory entry named name11 (32-aligned)."""
    at = data.find(name11)
    while at >= 0 and at % 32:
        at = data.find(name11, at + 1)
    if at < 0:
        sys.exit("make-seeds: no entry %r" % name11)
    return at


def entry_cluster(data, at, fat32):
    low = struct.unpack("<H", data[at + 26:at + 28])[0]
    high = struct.unpack("<H", data[at + 20:at + 22])[0] if fat32 else 0
    return high << 16 | low


def set_entry_cluster(data, at, cluster, fat32):
    data[at + 26:at + 28] = struct.pack("<H", cluster & 0xFFFF)
    if fat32:
        data[at + 20:at + 22] = struct.pack("<H", cluster >> 16)


def crafted_images(image, fat32):
    """Two edits of an engine seed image: names DOS forbids in the root
    (EMPTY.TXT as X, a line feed, B.DAT) and in DOCS\\OLD (NOTES.TXT as
    ..\\NOTES.TXT); and DOCS\\OLD's first cluster made REPORT.DOC's (a
    directory entry that names a file's data), KEEP.TXT's the second
    cluster of BIG.BIN (two chains sharing clusters)."""
    names = bytearray(image)
    at = entry_at(names, b"EMPTY   TXT")
    names[at:at + 11] = b"X\nB     DAT"
    at = entry_at(names, b"NOTES   TXT")
    names[at:at + 11] = b"..\\NOTESTXT"
    fake = bytearray(image)
    report = entry_cluster(fake, entry_at(fake, b"REPORT  DOC"), fat32)
    set_entry_cluster(fake, entry_at(fake, b"OLD        "), report, fat32)
    big = entry_cluster(fake, entry_at(fake, b"BIG     BIN"), fat32)
    set_entry_cluster(fake, entry_at(fake, b"KEEP    TXT"), big + 1, fat32)
    return bytes(names), bytes(fake)


def text_seeds():
    wildcard = [
        ("FILE.TXT", "*.TXT"), ("FILE.TXT", "*.*"), ("FILE", "*.*"), ("FILE", "*."),
        ("", "*"), ("abc", "abc*"), ("abc.def", "a*def"), ("X.Y.Z", "*.*.*"),
        (".profile", "*profile"), ("READ.ME", "R?AD.*"), ("hello\n", "hello?"),
        ("say hello\n", "~hello"), ("foobar", "foo~bar"), ("abc", "abc~"),
        ("dx", "[a,d,f]x"), ("h", "[g-k]"), ("a5", "a[0-9]"), ("a", "[a]"),
        ("Hello World\n", "H!ello*"), ("\x90", "[\x80-\x7f]"), ("b", "[a,b"),
        ("k", "[g-k"), ("x", "["), ("]", "[],]"), ("a\\b", "a\\*"),
    ]
    for i, (t, p) in enumerate(wildcard):
        put("wildcard", "case_%02d" % i, t.encode("latin-1") + b"\0" + p.encode("latin-1"))
    caret = ["~draft^0A", "^20^09x", "^^41", "^4", "^G1", "abc^00def", "^2A.TXT", "^", "^a",
             "x^0d^0A", "^ff^FF^7f", "^" * 257]
    for i, c in enumerate(caret):
        put("caret", "case_%02d" % i, c.encode("latin-1"))
    # Lines: byte 0 options (1 /c, 2 long filler), bytes 1-2 the filler
    # count (252 KB more with the long filler), byte 3 the filler, byte 4
    # where it goes (of 256); the text follows.
    lines = [
        (0, 0, b"x", 0, b"hello\r\nworld\nLast"),
        (1, 0, b"x", 0, b"a\rb\r\r\nc\n\x1a after the end\n"),
        (0, 0, b"x", 0, b"CR at the end\r"),
        (1, 0, b"x", 0, b"y" * 300 + b"\r\n" + b"z" * 254 + b"\r\n" + b"w" * 255 + b"\r\n"),
        (0, 16383, b"a", 128, b"\r\n"),      # a CR LF at the end of the first scan block
        (3, 4095, b"b", 128, b"\r\n\r\n"),   # and at the end of the read buffer
        (0, 2048, b"\n", 0, b"NUL\0inside\n"),
        (1, 100, b"\r", 255, b"\n"),
    ]
    for i, (opts, count, filler, at, body) in enumerate(lines):
        put("lines", "case_%02d" % i, bytes([opts, count >> 8, count & 255]) + filler + bytes([at]) + body)


def partition_seeds(work):
    """Small disks: a GPT (sgdisk) with a FAT12 EFI System partition and a
    basic-data one, an MBR (sfdisk) with logical partitions behind a Linux
    primary; each with the options that choose by the rule, partition 2 and
    partition 5, with and without the CRC repair."""
    gpt = os.path.join(work, "gpt.img")
    run("truncate", "-s", "112K", gpt)
    run("sgdisk", "-n", "1:40:+64K", "-t", "1:ef00", "-n", "2:0:0", "-t", "2:0700", gpt)
    run("mkfs.fat", "-F", "12", "--offset", "40", gpt, "64")
    mbr = os.path.join(work, "mbr.img")
    run("truncate", "-s", "128K", mbr)
    table = b"label: dos\nunit: sectors\nstart=1, size=63, type=83\nstart=64, type=5\n" \
            b"start=66, size=130, type=6\nstart=200, size=50, type=c\n"
    subprocess.run(["sfdisk", "-q", mbr], input=table, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    run("mkfs.fat", "-F", "12", "--offset", "66", mbr, "64")
    for name, path in (("gpt", gpt), ("mbr", mbr)):
        with open(path, "rb") as f:
            disk = f.read()
        for options in (0x00, 0x82, 0x85):
            put("partitions", "%s_%02x" % (name, options), bytes([options]) + disk)


def main():
    for tool in ("mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"):
        if not shutil.which(tool):
            sys.exit("make-seeds: %s is missing (dosfstools, mtools)" % tool)
    # Some targets only: make-seeds.py fatread fatwrite (the images carry
    # the time they were made, so a run changes every disk seed it writes).
    everything = ("wildcard", "caret", "lines", "geometry", "plomir", "cirv", "fatread", "fatwrite",
                  "partitions")
    targets = sys.argv[1:] or everything
    for target in targets:
        if target not in everything:
            sys.exit("make-seeds: no target %s" % target)
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    os.environ["MTOOLS_SKIP_CHECK"] = "1"
    with tempfile.TemporaryDirectory() as work:
        if {"geometry", "plomir", "cirv"} & set(targets):
            disk_seeds(work)
        if {"fatread", "fatwrite"} & set(targets):
            engine_seeds(work)
        if "partitions" in targets:
            partition_seeds(work)
    if {"wildcard", "caret", "lines"} & set(targets):
        text_seeds()


if __name__ == "__main__":
    main()
