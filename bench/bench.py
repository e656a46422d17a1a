#!/usr/bin/env python3
"""Compares each Orvandel program with the Linux tool a user would otherwise
use, on the same data and the same work, and writes the table to RESULTS.md.

Called by bench/run.sh after the optimized build; see bench/README.md.
Environment (all optional):
  BENCH_SCALE    size of the data, 1 = full (default), 0.1 for a quick check
  BENCH_RUNS     timed runs per command (default 5)
  BENCH_DATA     where the data lives (default /tmp/orvandel-bench)
  BENCH_TIMEOUT  seconds after which one run is stopped (default 300)
  BENCH_RESULTS  the results file (default bench/RESULTS.md at scale 1,
                 BENCH_DATA/RESULTS.md otherwise)
  BENCH_ONLY     comma-separated pair ids to run (default: all); "real" runs
                 every pair on real data (realdata.py), and only those
  BENCH_PIN      the two processors of the pinned runs, as taskset takes
                 them (default: the last two this process may use)
  BENCH_REPORT   1: run nothing, rewrite the results file from the figures of
                 the last run (BENCH_DATA/out/results.json), e.g. after
                 ANALYSIS.md was edited
"""

import collections
import datetime
import filecmp
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import time

import image_safety  # the single small copy onto an image, bench/image_safety.py
import recovery  # the FAT32 recovery pair, bench/recovery.py
import realdata  # the pairs on real data, bench/realdata.py
import session_pairs  # the image pairs of a program's session, bench/session_pairs.py

DATA_VERSION = 4
NEEDLE = "zqxvelt"  # made of letters the word generator never uses together
RARE_WORD = "xqzorb"  # the rare word of the corpus of short lines
TARGET_RATIO = 1.0  # ours/peer, on all processors and pinned to two

# ---------------------------------------------------------------- data


class Layout:
    """Sizes and places of the benchmark data for one scale."""

    def __init__(self, root, scale):
        self.root = root
        self.scale = scale
        self.drive = os.path.join(root, "drive")  # mapped as D:
        self.out = os.path.join(root, "out")  # captured standard output
        self.corpus = os.path.join(self.drive, "CORPUS")
        self.short = os.path.join(self.drive, "SHORT")
        self.big = os.path.join(self.drive, "BIG", "BIG.DAT")
        self.copy_dir = os.path.join(self.drive, "OUT")
        self.tree = os.path.join(self.drive, "TREE")
        self.many = os.path.join(self.drive, "MANY")
        self.delete_dir = os.path.join(self.drive, "DEL")
        # Corpus: four groups A..D of equal size, so that A*.TXT is x1 and
        # *.TXT is x4; about 125 KB (1,700 lines) per file.
        self.group_files = max(4, round(600 * scale))
        self.lines_per_file = 1700
        # The corpus of the other shape: 400 files of short lines (about
        # 20 bytes, 4,000 a file), the rare word in every 10th file.
        self.short_files = max(4, round(400 * scale))
        self.short_lines = 4000
        self.big_bytes = max(16 << 20, int((1 << 30) * scale))
        # Tree: T1..T4, each 25 x 25 directories with files at the bottom.
        self.tree_top, self.tree_mid, self.tree_low = 4, 25, 25
        self.tree_files = max(2, round(38 * scale))
        self.many_files = max(200, round(20000 * scale))
        self.delete_files = max(200, round(20000 * scale))
        # FAT16 images, made by mkfs.fat and filled by mcopy. The reading
        # image (mapped as I:) holds a file of 200 MiB, a quarter of every
        # corpus group as TXT and a directory of 2,000 files; the writing
        # image (W:) holds two directories of 2,000 files and room for the
        # 200 MiB file, and is copied back from its pristine copy, untimed,
        # before every run that writes. Kept apart, so that the copy back
        # is small: the writing image is sparse, its free clusters holes.
        self.images = os.path.join(root, "image")
        self.read_image = os.path.join(self.images, "READ.IMG")
        self.write_image = os.path.join(self.images, "WRITE.IMG")
        self.write_pristine = os.path.join(self.images, "WRITE.ORIG")
        self.image_mib = 384 if scale >= 0.5 else 256
        self.mid = os.path.join(self.drive, "IMG", "MID.DAT")  # the source on D:
        self.mid_bytes = max(16 << 20, int((200 << 20) * scale))
        self.image_group_files = min(self.group_files, max(2, round(100 * scale)))
        self.image_files = max(200, round(2000 * scale))

    def stamp(self):
        return {"version": DATA_VERSION, "scale": self.scale}


def make_words(rng, count):
    """Pseudo-words from syllables without q, x and z, so that the needle
    never occurs by chance, not even across word boundaries."""
    onsets = ["b", "c", "d", "f", "g", "h", "j", "k", "l", "m", "n", "p", "r", "s", "t", "v",
              "w", "br", "ch", "st", "tr", "pl", "gr", "sh", "th", "kl"]
    vowels = ["a", "e", "i", "o", "u", "ai", "ou", "ea", "y"]
    words = set()
    while len(words) < count:
        word = "".join(rng.choice(onsets) + rng.choice(vowels) for _ in range(rng.randint(1, 3)))
        if rng.random() < 0.3:
            word += rng.choice(["n", "s", "t", "l", "rd", "m"])
        if not any(rude in word for rude in ("shit", "fag", "nig", "tit", "rap", "cum", "ass")):
            words.add(word)
    return sorted(words)


def make_line_pool(rng, words, count):
    pool = []
    for _ in range(count):
        n = rng.randint(5, 15)
        line = " ".join(rng.choice(words) for _ in range(n))
        line = line[0].upper() + line[1:]
        if rng.random() < 0.2:
            line = line.replace(" ", ", ", 1)
        pool.append(line + ".\n")
    return pool


def needle_plan(index):
    """The needle lines of corpus file `index`: (line number, text) pairs.
    Every 4th file has two lower-case hits and one upper-case hit; every 8th
    file, shifted by one, has one mixed-case hit only."""
    if index % 4 == 0:
        return [(101, "Found the %s here.\n" % NEEDLE),
                (777, "Again: a %s, near the middle.\n" % NEEDLE),
                (1500, "Loud %s in capitals.\n" % NEEDLE.upper())]
    if index % 8 == 1:
        return [(900, "Only a %s in mixed case.\n" % NEEDLE.capitalize())]
    return []


def corpus_names(layout):
    names = []
    for group in "ABCD":
        for n in range(1, layout.group_files + 1):
            names.append("%s%04d.TXT" % (group, n))
    return names


def make_corpus(layout):
    rng = random.Random(1987)
    words = make_words(rng, 4000)
    pool = make_line_pool(rng, words, 8192)
    os.makedirs(layout.corpus)
    indices = range(len(pool))
    for index, name in enumerate(corpus_names(layout)):
        lines = [pool[i] for i in rng.choices(indices, k=layout.lines_per_file)]
        for number, text in needle_plan(index):
            lines[number - 1] = text
        with open(os.path.join(layout.corpus, name), "w") as f:
            f.write("".join(lines))


def short_plan(index):
    """The lines of short-corpus file `index` that hold the rare word."""
    return [(1 + (index * 37) % 3900, "the %s is here\n" % RARE_WORD)] if index % 10 == 3 else []


def make_short_corpus(layout):
    rng = random.Random(2024)
    words = make_words(rng, 2000)
    os.makedirs(layout.short)
    for index in range(layout.short_files):
        lines = []
        for _ in range(layout.short_lines):
            lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(1, 4))) + "\n")
        for number, text in short_plan(index):
            lines[number - 1] = text
        with open(os.path.join(layout.short, "S%04d.TXT" % index), "w") as f:
            f.write("".join(lines))


def expected_corpus_hits(layout, names):
    """Expected counts, from the plan, for the corpus files in `names`."""
    index_of = {name: i for i, name in enumerate(corpus_names(layout))}
    exact_lines = folded_lines = exact_files = folded_files = 0
    for name in names:
        plan = needle_plan(index_of[name])
        exact = sum(1 for _, text in plan if NEEDLE in text)
        exact_lines += exact
        folded_lines += len(plan)
        exact_files += 1 if exact else 0
        folded_files += 1 if plan else 0
    return {"exact_lines": exact_lines, "folded_lines": folded_lines,
            "exact_files": exact_files, "folded_files": folded_files}


def make_big_file(layout):
    os.makedirs(os.path.dirname(layout.big))
    os.makedirs(layout.copy_dir)
    chunk = random.Random(7).randbytes(16 << 20)
    left = layout.big_bytes
    with open(layout.big, "wb") as f:
        while left > 0:
            f.write(chunk[:min(left, len(chunk))])
            left -= len(chunk)


def touch_files(directory, names, size=0):
    payload = b"x" * size
    for name in names:
        fd = os.open(os.path.join(directory, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        if payload:
            os.write(fd, payload)
        os.close(fd)


def make_tree(layout):
    for t in range(1, layout.tree_top + 1):
        for m in range(1, layout.tree_mid + 1):
            for low in range(1, layout.tree_low + 1):
                leaf = os.path.join(layout.tree, "T%d" % t, "D%02d" % m, "E%02d" % low)
                os.makedirs(leaf)
                names = ["F%03d.%s" % (n, "DAT" if n % 2 else "TXT")
                         for n in range(1, layout.tree_files + 1)]
                touch_files(leaf, names)


def many_names(count):
    return ["F%05d.DAT" % n for n in range(1, count + 1)]


def make_many(layout):
    os.makedirs(layout.many)
    touch_files(layout.many, many_names(layout.many_files), size=100)


def refill_delete_dir(layout):
    if os.path.isdir(layout.delete_dir):
        shutil.rmtree(layout.delete_dir)
    os.makedirs(layout.delete_dir)
    touch_files(layout.delete_dir, many_names(layout.delete_files), size=10)
    os.sync()


def prepare_short(layout):
    """The corpus of short lines has a stamp of its own, so that data made
    before it came is kept and only it is added."""
    stamp_path = os.path.join(layout.root, "short-stamp.json")
    stamp = {"scale": layout.scale, "files": layout.short_files, "lines": layout.short_lines}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp:
                return
    except (OSError, ValueError):
        pass
    print("data: making %s" % layout.short, flush=True)
    if os.path.exists(layout.short):
        shutil.rmtree(layout.short)
    make_short_corpus(layout)
    os.sync()
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)


def image_txt_names(layout):
    return [name for name in corpus_names(layout)
            if int(name[1:5]) <= layout.image_group_files]


def mtools(args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")
    subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL)


def new_fat16_image(path, mib, label):
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(mib << 20)  # sparse: mkfs.fat writes only the tables and the root
    subprocess.run(["mkfs.fat", "-F", "16", "-n", label, path], check=True,
                   stdout=subprocess.DEVNULL)


def fill_image_dir(image, directory, host_dir, names, size):
    """A directory on the image with `names`, made in name order (so the
    directory order is the name order) by one mcopy."""
    os.makedirs(host_dir)
    touch_files(host_dir, names, size=size)
    mtools(["mmd", "-i", image, "::/" + directory])
    mtools(["mcopy", "-m", "-i", image] + [os.path.join(host_dir, n) for n in names]
           + ["::/" + directory + "/"])


def make_images(layout):
    if os.path.exists(layout.images):
        shutil.rmtree(layout.images)
    os.makedirs(layout.images)
    os.makedirs(os.path.dirname(layout.mid), exist_ok=True)
    with open(layout.big, "rb") as src, open(layout.mid, "wb") as dst:
        dst.write(src.read(layout.mid_bytes))
    scratch = os.path.join(layout.images, "scratch")
    img = layout.read_image
    new_fat16_image(img, layout.image_mib, "ORVREAD")
    mtools(["mmd", "-i", img, "::/BIG", "::/TXT"])
    mtools(["mcopy", "-m", "-i", img, layout.mid, "::/BIG/"])
    mtools(["mcopy", "-m", "-i", img] + [os.path.join(layout.corpus, n)
                                          for n in image_txt_names(layout)] + ["::/TXT/"])
    fill_image_dir(img, "LIST", os.path.join(scratch, "LIST"), many_names(layout.image_files), 100)
    new_fat16_image(layout.write_pristine, layout.image_mib, "ORVWRITE")
    names = many_names(layout.image_files)
    fill_image_dir(layout.write_pristine, "DEL", os.path.join(scratch, "DEL"), names, 10)
    fill_image_dir(layout.write_pristine, "ATTR", os.path.join(scratch, "ATTR"), names, 10)
    shutil.rmtree(scratch)
    for path in (img, layout.write_pristine):
        subprocess.run(["fsck.fat", "-n", path], check=True, stdout=subprocess.DEVNULL)
    restore_write_image(layout)


def restore_write_image(layout):
    """The writing image as it was made: a sparse copy of the pristine one."""
    subprocess.run(["cp", "--sparse=always", layout.write_pristine, layout.write_image],
                   check=True)
    age_image(layout.write_image)
    os.sync()


def age_image(image):
    """Dates a restored image a minute back, as a user's image is not written
    in the moment before a program runs on it: a stamp only milliseconds old
    is not trusted by the machine's lock conversion, which would load the
    volume a second time (a cost of the set-up, not of the program)."""
    past = os.stat(image).st_mtime - 60
    os.utime(image, (past, past))


def prepare_images(layout):
    """The images have a stamp of their own, as the corpus of short lines."""
    stamp_path = os.path.join(layout.root, "image-stamp.json")
    stamp = {"version": 1, "scale": layout.scale, "mib": layout.image_mib,
             "mid": layout.mid_bytes, "group": layout.image_group_files,
             "files": layout.image_files}
    try:
        with open(stamp_path) as f:
            if json.load(f) == stamp and os.path.exists(layout.write_pristine):
                restore_write_image(layout)
                return
    except (OSError, ValueError):
        pass
    print("data: making %s" % layout.images, flush=True)
    make_images(layout)
    os.sync()
    with open(stamp_path, "w") as f:
        json.dump(stamp, f)


def prepare_data(layout):
    stamp_path = os.path.join(layout.root, "stamp.json")
    try:
        with open(stamp_path) as f:
            if json.load(f) == layout.stamp():
                print("data: reusing %s" % layout.root)
                os.makedirs(layout.out, exist_ok=True)
                prepare_short(layout)
                prepare_images(layout)
                return
    except (OSError, ValueError):
        pass
    print("data: making %s (scale %g)" % (layout.root, layout.scale), flush=True)
    if os.path.exists(layout.root):
        shutil.rmtree(layout.root)
    os.makedirs(layout.out)
    make_corpus(layout)
    make_big_file(layout)
    make_tree(layout)
    make_many(layout)
    os.sync()
    with open(stamp_path, "w") as f:
        json.dump(layout.stamp(), f)
    prepare_short(layout)
    prepare_images(layout)


def data_summary(layout):
    corpus_bytes = sum(os.path.getsize(os.path.join(layout.corpus, n))
                       for n in os.listdir(layout.corpus))
    tree_entries = sum(len(dirs) + len(files) for _, dirs, files in os.walk(layout.tree))
    short_bytes = sum(os.path.getsize(os.path.join(layout.short, n))
                      for n in os.listdir(layout.short))
    return {"corpus_files": len(os.listdir(layout.corpus)), "corpus_bytes": corpus_bytes,
            "short_files": len(os.listdir(layout.short)), "short_bytes": short_bytes,
            "big_bytes": os.path.getsize(layout.big), "tree_entries": tree_entries,
            "many_files": layout.many_files, "delete_files": layout.delete_files,
            "image_mib": layout.image_mib, "image_txt": len(image_txt_names(layout)),
            "image_files": layout.image_files, "mid_bytes": layout.mid_bytes}


# ---------------------------------------------------------------- running


def busy_times():
    """Each processor's busy time so far (all but idle and I/O wait), in
    clock ticks, from /proc/stat."""
    busy = {}
    try:
        with open("/proc/stat") as f:
            for line in f:
                words = line.split()
                if words and words[0].startswith("cpu") and words[0] != "cpu":
                    ticks = [int(x) for x in words[1:]]
                    busy[int(words[0][3:])] = sum(ticks) - ticks[3] - ticks[4]
    except (OSError, ValueError, IndexError):
        pass
    return busy


def pinned_processors():
    """The two processors of the pinned runs, as taskset's -c takes them:
    BENCH_PIN, else the two this process may use that were least busy over
    the second before the runs begin (the machine may be shared)."""
    chosen = os.environ.get("BENCH_PIN")
    if chosen:
        return chosen
    allowed = sorted(os.sched_getaffinity(0))
    before = busy_times()
    time.sleep(1)
    after = busy_times()
    if before and after:
        allowed.sort(key=lambda c: (after.get(c, 0) - before.get(c, 0), c))
    return ",".join(str(c) for c in sorted(allowed[:2]))


class Runner:
    def __init__(self, measure, bin_dir, layout, timeout):
        self.measure = measure
        self.pin = pinned_processors()
        self.bin_dir = bin_dir
        self.layout = layout
        self.timeout = timeout
        base = {k: v for k, v in os.environ.items() if not k.startswith("ORVANDEL_")}
        base["LC_ALL"] = "C"
        self.peer_env = dict(base, MTOOLS_SKIP_CHECK="1")
        self.ours_env = dict(base, ORVANDEL_D=layout.drive, ORVANDEL_DRIVE="D:\\",
                             ORVANDEL_I=layout.read_image, ORVANDEL_W=layout.write_image)

    def program(self, name):
        return os.path.join(self.bin_dir, name)

    def run(self, argv, ours, out_path, pinned=False):
        """One measured run: (seconds, peak RSS KiB, status). Pinned, the
        measuring tool and so the command run under taskset on two
        processors; taskset itself is not timed."""
        env = self.ours_env if ours else self.peer_env
        pin = ["taskset", "-c", self.pin] if pinned else []
        result = subprocess.run(pin + [self.measure, out_path, "/dev/null", str(self.timeout)] + argv,
                                env=env, cwd=self.layout.drive, stdout=subprocess.PIPE,
                                text=True, check=True)
        seconds, rss, status = result.stdout.split(" ", 2)
        return float(seconds), int(rss), status.strip()

    def count_execs(self, argv):
        """How many programs a run of `argv` (one of ours) starts, itself
        included, as strace sees every execve of the process tree."""
        log = os.path.join(self.layout.out, "execve.log")
        # --seccomp-bpf stops the process only at the calls traced; an older
        # strace without it traces the same, only slower.
        for fast in (["--seccomp-bpf"], []):
            if os.path.exists(log):
                os.unlink(log)
            cmd = ["strace", "-f", "-qq"] + fast + ["-e", "trace=execve", "-o", log] + argv
            with open(os.path.join(self.layout.out, "strace.out"), "wb") as out:
                subprocess.run(cmd, env=self.ours_env, cwd=self.layout.drive, stdout=out,
                               stderr=subprocess.DEVNULL, check=False)
            if os.path.exists(log):
                break
        if not os.path.exists(log):
            return None, []
        with open(log) as f:
            calls = [line for line in f if "execve(" in line]
        return len(calls), calls


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").splitlines()


# Each extractor turns one program's output into comparable keys.

def keys_quarl_lines(path):
    keys = []
    for line in lines_of(path):
        m = re.match(r"^\s*(\d+) : (.*)$", line)
        if m:
            keys.append((int(m.group(1)), m.group(2).lower()))
    return collections.Counter(keys)


def keys_grep_lines(path):
    keys = []
    for line in lines_of(path):
        m = re.match(r"^[^:]*:(\d+):(.*)$", line)
        if m:
            keys.append((int(m.group(1)), m.group(2).lower()))
    return collections.Counter(keys)


def basenames(path):
    return collections.Counter(re.split(r"[\\/]", line)[-1].upper()
                               for line in lines_of(path) if line.strip())


def relative_paths(path):
    keys = []
    for line in lines_of(path):
        line = line.strip()
        if line:
            line = re.sub(r"^[A-Za-z]:\\", "", line).replace("\\", "/")
            keys.append(line.upper())
    return collections.Counter(keys)


def names_matching(regex):
    def extract(path):
        return collections.Counter(m.group(1).upper() for line in lines_of(path)
                                   for m in [re.search(regex, line)] if m)
    return extract


def mdir_names(path):
    """mdir shows a name as base and extension in columns: F00001   DAT."""
    return collections.Counter("%s.%s" % (m.group(1), m.group(2)) for line in lines_of(path)
                               for m in [re.match(r"^(F\d+) +(DAT) ", line)] if m)


def quarl_texts(path):
    """The text of each line QUARL shows, without its number: the peer reads
    the files as one stream, where numbers run on across files."""
    return collections.Counter(text for _, text in keys_quarl_lines(path).elements())


def grep_texts(path):
    return collections.Counter(line.lower() for line in lines_of(path))


class Pair:
    """One comparison: our command and the peer's, on the same work."""

    def __init__(self, pid, work, ours, peer, ours_keys, peer_keys, expected=None,
                 prepare=None, check=None, strace=True, done=None, floor=None,
                 target=TARGET_RATIO):
        self.id = pid
        self.target = target  # the ratio ours/peer to reach
        self.work = work
        self.ours = ours
        self.peer = peer
        self.ours_keys = ours_keys
        self.peer_keys = peer_keys
        self.expected = expected  # number of keys both must produce
        self.prepare = prepare  # untimed, before every run
        self.check = check  # extra check after a run: returns "" or a problem
        self.strace = strace
        self.done = done  # what "results" shows when there are no keys to count
        self.floor = floor  # the least host work of the same request (bench_floor)


def shell_words(argv):
    return " ".join("'%s'" % a.replace("'", "'\\''") if re.search(r"[^\w./=:-]", a) else a
                    for a in argv)


def median(values):
    return statistics.median(values) if values else None


def measure_pair(runner, pair, runs):
    layout = runner.layout
    out_ours = os.path.join(layout.out, pair.id + ".ours.txt")
    out_peer = os.path.join(layout.out, pair.id + ".peer.txt")
    shown = [os.path.basename(pair.ours[0])] + pair.ours[1:]
    res = {"id": pair.id, "work": pair.work, "ours_cmd": shell_words(shown),
           "peer_cmd": shell_words(pair.peer), "ours_t": [], "peer_t": [], "ours_rss": [],
           "peer_rss": [], "floor_t": [], "ours2_t": [], "peer2_t": [], "problems": [],
           "target": pair.target}
    if not os.path.exists(pair.ours[0]):
        res["problems"].append("program %s not built" % os.path.basename(pair.ours[0]))
        return res

    def one(ours, pinned=False):
        if pair.prepare:
            pair.prepare()
        argv, out = (pair.ours, out_ours) if ours else (pair.peer, out_peer)
        seconds, rss, status = runner.run(argv, ours, out, pinned)
        if status != "exit 0":
            res["problems"].append("%s: %s" % ("ours" if ours else "peer", status))
        if pair.check:
            problem = pair.check()
            if problem:
                res["problems"].append(problem)
        return seconds, rss

    # Warm-up run of each (the data is then in the page cache) and the
    # check that both did the same work.
    warm_ours, _ = one(True)
    warm_peer, _ = one(False)
    if res["problems"]:
        return res
    ours_keys, peer_keys = pair.ours_keys(out_ours), pair.peer_keys(out_peer)
    n_ours, n_peer = sum(ours_keys.values()), sum(peer_keys.values())
    res["count"] = pair.done if pair.done else n_ours
    if ours_keys != peer_keys:
        res["problems"].append("different results: ours %d, peer %d (%d in common)"
                               % (n_ours, n_peer, sum((ours_keys & peer_keys).values())))
    if pair.expected is not None and n_ours != pair.expected:
        res["problems"].append("ours gave %d results, expected %d" % (n_ours, pair.expected))
    # A very slow program gets fewer runs, so that the whole benchmark
    # still ends in reasonable time.
    if warm_ours > 30:
        runs = min(runs, 3)
    out_floor = os.path.join(layout.out, pair.id + ".floor.txt")
    # Each round runs both sides on all processors and pinned to two,
    # alternating, the order swapped every round.
    for i in range(runs):
        order = [(True, False), (False, False), (True, True), (False, True)]
        if i % 2:
            order = [(False, True), (True, True), (False, False), (True, False)]
        for ours, pinned in order:
            seconds, rss = one(ours, pinned)
            side = ("ours" if ours else "peer") + ("2" if pinned else "")
            res[side + "_t"].append(seconds)
            if not pinned:
                res[side + "_rss"].append(rss)
        if pair.floor:
            if pair.prepare:
                pair.prepare()
            seconds, _, status = runner.run(pair.floor, False, out_floor)
            res["floor_t"].append(seconds)
    res["ours_med"] = median(res["ours_t"])
    res["peer_med"] = median(res["peer_t"])
    res["floor_med"] = median(res["floor_t"])
    res["ratio"] = res["ours_med"] / res["peer_med"] if res["peer_med"] else None
    res["ours2_med"] = median(res["ours2_t"])
    res["peer2_med"] = median(res["peer2_t"])
    res["ratio2"] = res["ours2_med"] / res["peer2_med"] if res["peer2_med"] else None
    print("  %-16s ours %7.3f s  peer %7.3f s  ratio %5.2f  (2 cpus %5.2f)  rss %6d / %6d KiB%s %s"
          % (pair.id, res["ours_med"], res["peer_med"], res["ratio"] or 0, res["ratio2"] or 0,
             max(res["ours_rss"]), max(res["peer_rss"]),
             "  floor %.3f s" % res["floor_med"] if res["floor_med"] else "",
             "; ".join(res["problems"])), flush=True)
    return res


def build_pairs(runner, layout):
    q, n, b = runner.program("quarl"), runner.program("nuvra"), runner.program("brone")
    t, z, m = runner.program("tova"), runner.program("zerk"), runner.program("mesk")
    all_txt = sorted(os.listdir(layout.corpus))
    a_txt = [x for x in all_txt if x.startswith("A")]
    hits4 = expected_corpus_hits(layout, all_txt)
    hits1 = expected_corpus_hits(layout, a_txt)
    tree_dat = sum(1 for _, _, files in os.walk(layout.tree) for f in files if f.endswith(".DAT"))
    t1_dat = sum(1 for _, _, files in os.walk(os.path.join(layout.tree, "T1"))
                 for f in files if f.endswith(".DAT"))
    copy_target = os.path.join(layout.copy_dir, "BIG.DAT")
    floor = os.path.join(runner.bin_dir, "bench_floor")
    short_hits = sum(len(short_plan(i)) for i in range(layout.short_files))

    def clear_copy():
        if os.path.exists(copy_target):
            os.unlink(copy_target)
        os.sync()

    compared = []

    def check_copy():
        if not os.path.exists(copy_target):
            return "no copy made"
        if os.path.getsize(copy_target) != layout.big_bytes:
            return "copy has %d bytes" % os.path.getsize(copy_target)
        if len(compared) < 2:  # the two warm-up runs: compare every byte
            compared.append(True)
            if not filecmp.cmp(layout.big, copy_target, shallow=False):
                return "copy differs from the original"
        return ""

    def check_deleted():
        left = len(os.listdir(layout.delete_dir))
        return "%d files left undeleted" % left if left else ""

    grep_keys, quarl_keys = keys_grep_lines, keys_quarl_lines
    sh = ["sh", "-c"]
    pairs = [
        Pair("quarl-lines", "lines holding a word, with numbers (case sensitive)",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lL", "/c"],
             ["grep", "-n", NEEDLE] + [], quarl_keys, grep_keys, hits4["exact_lines"]),
        Pair("quarl-lines-i", "lines holding a word, with numbers (any case)",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lL"],
             ["grep", "-n", "-i", NEEDLE], quarl_keys, grep_keys, hits4["folded_lines"]),
        Pair("quarl-files", "files holding a word (case sensitive)",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lM", "/c"],
             ["grep", "-l", NEEDLE], basenames, basenames, hits4["exact_files"]),
        Pair("quarl-files-i", "files holding a word (any case)",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lM"],
             ["grep", "-l", "-i", NEEDLE], basenames, basenames, hits4["folded_files"]),
        Pair("quarl-lines-x1", "as quarl-lines on a quarter of the corpus (x1)",
             [q, r"D:\CORPUS\A*.TXT", "~" + NEEDLE, "/lL", "/c"],
             ["grep", "-n", NEEDLE], quarl_keys, grep_keys, hits1["exact_lines"]),
        Pair("quarl-lines-rg", "as quarl-lines, against ripgrep",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lL", "/c"],
             ["rg", "-n", "-F", NEEDLE], quarl_keys, grep_keys, hits4["exact_lines"]),
        Pair("quarl-files-rg", "as quarl-files, against ripgrep",
             [q, r"D:\CORPUS\*.TXT", "~" + NEEDLE, "/lM", "/c"],
             ["rg", "-l", "-F", NEEDLE], basenames, basenames, hits4["exact_files"]),
        Pair("quarl-short", "a rare word in %d files of short lines, with numbers"
             % layout.short_files,
             [q, r"D:\SHORT\*.TXT", "~" + RARE_WORD, "/lL", "/c"],
             ["grep", "-n", RARE_WORD], quarl_keys, grep_keys, short_hits),
        Pair("quarl-short-rg", "as quarl-short, against ripgrep",
             [q, r"D:\SHORT\*.TXT", "~" + RARE_WORD, "/lL", "/c"],
             ["rg", "-n", "-F", RARE_WORD], quarl_keys, grep_keys, short_hits),
        Pair("quarl-short-files-rg", "the files of short lines holding the rare word",
             [q, r"D:\SHORT\*.TXT", "~" + RARE_WORD, "/lM", "/c"],
             ["rg", "-l", "-F", RARE_WORD], basenames, basenames, short_hits),
        Pair("nuvra", "find *.DAT in the whole tree (x4)",
             [n, r"D:\TREE\*.DAT"], ["find", "TREE", "-iname", "*.dat"],
             relative_paths, relative_paths, tree_dat, floor=[floor, "walk", "TREE", "DAT"],
             target=0.8),
        Pair("nuvra-fd", "as nuvra, against fd",
             [n, r"D:\TREE\*.DAT"], ["fdfind", "-i", "-g", "*.dat", "TREE"],
             relative_paths, relative_paths, tree_dat),
        Pair("nuvra-x1", "find *.DAT in a quarter of the tree (x1)",
             [n, r"D:\TREE\T1\*.DAT"], ["find", "TREE/T1", "-iname", "*.dat"],
             relative_paths, relative_paths, t1_dat, floor=[floor, "walk", "TREE/T1", "DAT"],
             target=0.8),
        Pair("brone", "long listing of a folder of %d files" % layout.many_files,
             [b, r"D:\MANY\*.*"], ["ls", "-l", "MANY"],
             names_matching(r"^(F\d+\.DAT) "), names_matching(r" (F\d+\.DAT)$"),
             layout.many_files),
        Pair("tova", "copy one file of %d MiB" % (layout.big_bytes >> 20),
             [t, r"D:\BIG\BIG.DAT", "D:\\OUT\\"], ["cp", "BIG/BIG.DAT", "OUT/"],
             lambda p: collections.Counter(), lambda p: collections.Counter(),
             prepare=clear_copy, check=check_copy, done="same bytes"),
        Pair("zerk", "delete a folder's %d files" % layout.delete_files,
             [z, r"D:\DEL\*.*"], sh + ["rm -f DEL/*"],
             lambda p: collections.Counter(), lambda p: collections.Counter(),
             prepare=lambda: refill_delete_dir(layout), check=check_deleted,
             done="all deleted"),
        Pair("mesk", "show the attributes of %d files" % layout.many_files,
             [m, r"D:\MANY\*.DAT", "/l"], sh + ["stat -c '%A %n' MANY/*.DAT"],
             names_matching(r"\\(F\d+\.DAT) = "), names_matching(r"/(F\d+\.DAT)$"),
             layout.many_files, floor=[floor, "attrs", "MANY", "DAT"]),
    ] + image_pairs(runner, layout, sh) + recovery.pairs(runner, layout, Pair)
    pairs += image_safety.safety_pairs(runner, layout, Pair, lambda: restore_write_image(layout))
    pairs += session_pairs.pairs(runner, layout, sh, sys.modules[__name__])
    # The peers' file lists come from the shell, as a user would type them.
    for p in pairs:
        if p.peer[0] in ("grep", "rg"):
            files = "CORPUS/A*.TXT" if p.id.endswith("-x1") else "CORPUS/*.TXT"
            if p.id.startswith("quarl-short"):
                files = "SHORT/*.TXT"
            p.peer = sh + [shell_words(p.peer) + " " + files]
    return pairs


def image_pairs(runner, layout, sh):
    """The pairs on the FAT16 images: ours through the machine's FAT engine
    (I: the reading image, W: the writing one), mtools on the same image.
    The peers name the images relative to the folder they run in."""
    q, b, t = runner.program("quarl"), runner.program("brone"), runner.program("tova")
    z, m = runner.program("zerk"), runner.program("mesk")
    rimg = os.path.relpath(layout.read_image, layout.drive)
    wimg = os.path.relpath(layout.write_image, layout.drive)
    n = layout.image_files
    out_target = os.path.join(layout.copy_dir, "MID.DAT")
    txt = image_txt_names(layout)
    hits4 = expected_corpus_hits(layout, txt)
    hits1 = expected_corpus_hits(layout, [x for x in txt if x.startswith("A")])
    restore = lambda: restore_write_image(layout)
    nothing = lambda p: collections.Counter()
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")

    def mtools_out(args):
        return subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace").stdout

    def fsck_problem():
        result = subprocess.run(["fsck.fat", "-n", layout.write_image], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        return "" if result.returncode == 0 else "fsck.fat -n: " + result.stdout.strip()[-200:]

    def clear_out():
        if os.path.exists(out_target):
            os.unlink(out_target)
        os.sync()

    checked = collections.Counter()

    def first_two(key):
        """True for the two warm-up runs of a pair (ours, peer): those get the
        costly checks, every byte and fsck.fat."""
        checked[key] += 1
        return checked[key] <= 2

    def check_out():
        if not os.path.exists(out_target):
            return "no copy made"
        if os.path.getsize(out_target) != layout.mid_bytes:
            return "copy has %d bytes" % os.path.getsize(out_target)
        if first_two("out") and not filecmp.cmp(layout.mid, out_target, shallow=False):
            return "copy differs from the original"
        return ""

    def check_in():
        if not first_two("in"):
            return ""
        problem = fsck_problem()
        if problem:
            return problem
        back = os.path.join(layout.out, "MID.BACK")
        if os.path.exists(back):
            os.unlink(back)
        mtools_out(["mcopy", "-i", layout.write_image, "::/MID.DAT", back])
        same = os.path.exists(back) and filecmp.cmp(layout.mid, back, shallow=False)
        if os.path.exists(back):
            os.unlink(back)
        return "" if same else "the image's MID.DAT differs from the original"

    def check_deleted():
        left = len(mdir_names_of(mtools_out(["mdir", "-i", layout.write_image, "::/DEL"])))
        if left:
            return "%d files left undeleted" % left
        return fsck_problem() if first_two("del") else ""

    def check_attrs():
        listing = mtools_out(["mattrib", "-i", layout.write_image, "::/ATTR/F*.DAT"])
        marked = [line for line in listing.splitlines() if "::/ATTR/F" in line
                  and "R" in line.split("::")[0]]
        if len(marked) != n:
            return "%d of %d files read-only" % (len(marked), n)
        return fsck_problem() if first_two("attr") else ""

    def quarl_pair(pid, work, spec, expected):
        return Pair(pid, work, [q, "I:\\TXT\\" + spec, "~" + NEEDLE, "/lL", "/c"],
                    sh + ["mtype -i %s '::/TXT/%s' | grep %s" % (rimg, spec, NEEDLE)],
                    quarl_texts, grep_texts, expected)

    return [
        Pair("img-brone", "long listing of a directory of %d files on the image" % n,
             [b, r"I:\LIST\*.*"], ["mdir", "-i", rimg, "::/LIST"],
             names_matching(r"^(F\d+\.DAT) "), mdir_names, n),
        Pair("img-tova-out", "copy a file of %d MiB from the image to a folder"
             % (layout.mid_bytes >> 20),
             [t, r"I:\BIG\MID.DAT", "D:\\OUT\\"], ["mcopy", "-i", rimg, "::/BIG/MID.DAT", "OUT/"],
             nothing, nothing, prepare=clear_out, check=check_out, done="same bytes"),
        quarl_pair("img-quarl", "lines holding a word in %d files on the image (x4)" % len(txt),
                   "*.TXT", hits4["exact_lines"]),
        quarl_pair("img-quarl-x1", "as img-quarl on a quarter of them (x1)", "A*.TXT",
                   hits1["exact_lines"]),
        Pair("img-tova-in", "copy a file of %d MiB from a folder onto the image"
             % (layout.mid_bytes >> 20),
             [t, r"D:\IMG\MID.DAT", "W:\\"], ["mcopy", "-i", wimg, "IMG/MID.DAT", "::/"],
             nothing, nothing, prepare=restore, check=check_in, done="same bytes"),
        Pair("img-zerk", "delete a directory's %d files on the image" % n,
             [z, r"W:\DEL\*.*"], ["mdel", "-i", wimg, "::/DEL/*"],
             nothing, nothing, prepare=restore, check=check_deleted, done="all deleted"),
        Pair("img-mesk", "make %d files on the image read-only" % n,
             [m, r"W:\ATTR\F*.DAT", "/+01"], ["mattrib", "-i", wimg, "+r", "::/ATTR/F*.DAT"],
             nothing, nothing, prepare=restore, check=check_attrs, done="all read-only"),
    ]


def mdir_names_of(text):
    return [m.group(0) for line in text.splitlines() for m in [re.match(r"^F\d+ +DAT ", line)]
            if m]


def strace_checks(runner, pairs, layout):
    """Every run of ours must start exactly one program: itself."""
    rows = []
    if not shutil.which("strace"):
        return [("(all)", "strace missing", None, False)]
    for p in pairs:
        if not p.strace or not os.path.exists(p.ours[0]):
            continue
        if p.prepare:
            p.prepare()
        count, calls = runner.count_execs(p.ours)
        rows.append((p.id, shell_words([os.path.basename(p.ours[0])] + p.ours[1:]), count,
                     count == 1))
        print("  execve %-16s %s" % (p.id, count), flush=True)
    # The big copy and the emptied folder are made anew by the next run.
    for leftover in (os.path.join(layout.copy_dir, "BIG.DAT"),
                     os.path.join(layout.copy_dir, "MID.DAT")):
        if os.path.exists(leftover):
            os.unlink(leftover)
    return rows


# ---------------------------------------------------------------- report


def machine_description():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = ", %.0f GiB RAM" % (kb / (1 << 20))
    except (OSError, ValueError, IndexError):
        pass
    return "%d cores, %s%s, Linux %s" % (os.cpu_count() or 0, model, mem, platform.release())


def filesystem_of(path):
    try:
        out = subprocess.run(["df", "-T", path], stdout=subprocess.PIPE, text=True).stdout
        return out.splitlines()[1].split()[1]
    except (OSError, IndexError):
        return "?"


def tool_versions():
    versions = []
    for cmd in (["g++", "--version"], ["grep", "--version"], ["rg", "--version"],
                ["find", "--version"], ["fdfind", "--version"], ["ls", "--version"]):
        try:
            first = subprocess.run(cmd, stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]
            versions.append(first)
        except (OSError, IndexError):
            pass
    return versions


def fmt_s(x):
    return "-" if x is None else ("%.3f" % x if x < 10 else "%.2f" % x)


def fmt_kib(values):
    return "-" if not values else "%d" % max(values)


def fmt_floor(r):
    f, p = r.get("floor_med"), r.get("peer_med")
    if f is None:
        return ""
    return "%s (%.2f)" % (fmt_s(f), f / p) if p else fmt_s(f)


def verdict(r):
    if r["problems"]:
        return "**" + "; ".join(r["problems"]) + "**"
    if r.get("ratio") is None:
        return "-"
    target = r.get("target", TARGET_RATIO)
    ratios = [x for x in (r.get("ratio"), r.get("ratio2")) if x is not None]
    if max(ratios) <= target:
        return "met (%.1f)" % target
    return "**missed** (%.1f; see below)" % target


def peer_name(cmd):
    words = cmd.replace("'", " ").split()
    return words[2] if words[:2] == ["sh", "-c"] and len(words) > 2 else words[0]


def growth_rows(results):
    by_id = {r["id"]: r for r in results}
    rows = []
    for name, small, large in (("QUARL", "quarl-lines-x1", "quarl-lines"),
                               ("NUVRA", "nuvra-x1", "nuvra"),
                               ("QUARL (image)", "img-quarl-x1", "img-quarl")):
        s, l = by_id.get(small), by_id.get(large)
        if not s or not l or s.get("ours_med") is None or l.get("ours_med") is None:
            continue
        for side, label in (("ours", name), ("peer", "peer")):
            t1, t4 = s[side + "_med"], l[side + "_med"]
            r1, r4 = max(s[side + "_rss"]), max(l[side + "_rss"])
            rows.append((label if side == "ours" else "peer: " + peer_name(l["peer_cmd"]),
                         t1, t4, t4 / t1 if t1 else None, r1, r4))
    return rows


def measured_commit():
    """The commit of the tree being measured, as `git rev-parse --short HEAD`
    gives it, with " with changes" when tracked files differ from it; "?"
    outside a git checkout."""
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=top, check=True,
                              capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                               cwd=top, check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return "?"
    return head + (" with changes" if dirty.strip() else "")


def write_results(path, layout, summary, results, execs, runs, started, elapsed, notes,
                  pinned, commit):
    lines = []
    w = lines.append
    w("# Benchmark results: each program against its Linux peer")
    w("")
    w("Commit measured: %s." % commit)
    w("")
    w("Written by `make bench` (bench/run.sh) on %s UTC, in %.0f s." %
      (started.strftime("%Y-%m-%d %H:%M"), elapsed))
    w("")
    w("- Machine: %s." % machine_description())
    w("- Data: %s on %s, scale %g: corpus of %d files, %.0f MB; corpus of short lines, %d files, "
      "%.0f MB; one file of %d MiB; a tree of %d entries; folders of %d (listing, attributes) "
      "and %d (delete) files." %
      (layout.root, filesystem_of(layout.root), layout.scale, summary["corpus_files"],
       summary["corpus_bytes"] / 1e6, summary.get("short_files", 0),
       summary.get("short_bytes", 0) / 1e6, summary["big_bytes"] >> 20, summary["tree_entries"],
       summary["many_files"], summary["delete_files"]))
    if "image_mib" in summary:
        w("- Images: two FAT16 images of %d MiB (mkfs.fat -F 16, filled by mcopy -m) under %s: "
          "`I:` holds a file of %d MiB, %d of the corpus files in TXT and %d files in LIST; `W:` "
          "holds %d files in DEL and in ATTR and room for the file of %d MiB, and is copied back "
          "from its pristine copy (sparse, untimed) before every run of a pair that writes it. "
          "mtools runs with MTOOLS_SKIP_CHECK=1." %
          (summary["image_mib"], layout.images, summary["mid_bytes"] >> 20, summary["image_txt"],
           summary["image_files"], summary["image_files"], summary["mid_bytes"] >> 20))
    w("- Build: Release (`build-bench/`, g++ -O3 -DNDEBUG). Peers: %s." %
      "; ".join(tool_versions()))
    w("- Method: one warm-up run of each command (data in the page cache, results compared), "
      "then %d rounds, each running ours and the peer on every processor and pinned to two "
      "(`taskset -c %s`), alternating, the order swapped every round; medians of the "
      "wall-clock time; peak RSS is the largest `ru_maxrss` of the unpinned runs. Standard "
      "output goes to a file (not /dev/null, where grep stops at the first match). Locale C "
      "for every command." % (runs, pinned))
    w("")
    w("## Pairs (target: ratio ours/peer at or below the one given, on %d processors and on 2)"
      % (os.cpu_count() or 0))
    w("")
    w("| pair | work | ours | peer | ours s | peer s | ratio | ours s (2) | peer s (2) | "
      "ratio (2) | ours KiB | peer KiB | results | target | floor s (floor/peer) |")
    w("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        w("| %s | %s | `%s` | `%s` | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["id"], r["work"], r["ours_cmd"].replace(layout.root, "..."),
            r["peer_cmd"], fmt_s(r.get("ours_med")), fmt_s(r.get("peer_med")),
            "-" if r.get("ratio") is None else "%.2f" % r["ratio"],
            fmt_s(r.get("ours2_med")), fmt_s(r.get("peer2_med")),
            "-" if r.get("ratio2") is None else "%.2f" % r["ratio2"], fmt_kib(r["ours_rss"]),
            fmt_kib(r["peer_rss"]), r.get("count", "-"), verdict(r), fmt_floor(r)))
    w("")
    w("Programs are given as `build-bench/bin/<name>`, run with `ORVANDEL_D=%s` and "
      "`ORVANDEL_DRIVE='D:\\'`, `ORVANDEL_I` and `ORVANDEL_W` the images; peers run in that folder. \"results\" is the number of lines, "
      "files or names both produced, checked equal (and equal to the number planted in the "
      "data, where known). \"floor\" is `bench_floor` (bench/floor.cpp): the same request "
      "done with the least host work that the DOS directory search implies (a stat and an "
      "extended-attribute read for every entry returned, as each carries its attribute byte, "
      "date and size), so floor/peer is the best ratio that contract allows." % layout.drive)
    w("")
    w("## Growth with the size of the input (x1 and x4)")
    w("")
    w("| program | x1 s | x4 s | time x4/x1 | x1 KiB | x4 KiB |")
    w("|---|---|---|---|---|---|")
    for label, t1, t4, g, r1, r4 in growth_rows(results):
        w("| %s | %s | %s | %s | %d | %d |" % (label, fmt_s(t1), fmt_s(t4),
                                                "-" if g is None else "%.2f" % g, r1, r4))
    w("")
    w("Linear growth shows as a time factor near 4; flat memory as equal peak RSS.")
    w("")
    w("## Processes started (strace -f -e trace=execve)")
    w("")
    w("| pair | command | execve calls | one (itself) |")
    w("|---|---|---|---|")
    for pid, cmd, count, ok in execs:
        w("| %s | `%s` | %s | %s |" % (pid, cmd.replace(layout.root, "..."),
                                       "-" if count is None else count,
                                       "yes" if ok else "**no**"))
    w("")
    w("## How to reproduce")
    w("")
    w("    make bench                       # full scale: about 7 minutes here, plus the build")
    w("    BENCH_SCALE=0.1 make bench       # quick check; writes BENCH_DATA/RESULTS.md")
    w("    BENCH_RUNS=9 BENCH_ONLY=quarl-lines-rg,tova make bench")
    w("    BENCH_PIN=4,5 make bench         # the pinned runs on processors 4 and 5")
    w("")
    w("The data is made once under BENCH_DATA (default /tmp/orvandel-bench) and reused while "
      "its scale matches (making it takes about 10 s at full scale); delete that folder to "
      "make it anew. `BENCH_REPORT=1 python3 bench/bench.py` rewrites this file from the "
      "figures of the last run, e.g. after bench/ANALYSIS.md was edited.")
    if notes:
        w("")
        w(notes.rstrip())
    w("")
    with open(path, "w") as f:
        f.write("\n".join(lines))


# ---------------------------------------------------------------- main


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(here)
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1
                              else os.path.join(repo, "build-bench", "bin"))
    scale = float(os.environ.get("BENCH_SCALE", "1"))
    runs = int(os.environ.get("BENCH_RUNS", "5"))
    root = os.environ.get("BENCH_DATA", "/tmp/orvandel-bench")
    timeout = int(os.environ.get("BENCH_TIMEOUT", "300"))
    only = [x for x in os.environ.get("BENCH_ONLY", "").split(",") if x]
    results_path = os.environ.get("BENCH_RESULTS") or (
        os.path.join(here, "RESULTS.md") if scale == 1 and not only
        else os.path.join(root, "RESULTS.md"))
    measure = os.path.join(bin_dir, "bench_measure")

    if only and all(x == "real" or x.startswith("real-") for x in only):
        results, execs, found = realdata.run(sys.modules[__name__], measure, bin_dir, root,
                                             timeout, runs, only)
        path = os.environ.get("BENCH_RESULTS") or os.path.join(root, "RESULTS-real.md")
        realdata.report(path, results, execs, found, os.environ.get("BENCH_PIN", "least busy"))
        print("results: %s" % path)
        return
    layout = Layout(root, scale)
    saved = os.path.join(layout.out, "results.json")
    if os.environ.get("BENCH_REPORT") == "1":
        with open(saved) as f:
            run = json.load(f)
        layout = Layout(root, run["scale"])
        started = datetime.datetime.fromisoformat(run["started"])
        summary, results, runs, elapsed = run["summary"], run["results"], run["runs"], run["elapsed"]
        pinned = run.get("pinned", "?")
        commit = run.get("commit", "?")
        execs = [tuple(row) for row in run["execs"]]
    else:
        started = datetime.datetime.now(datetime.timezone.utc)
        commit = measured_commit()
        clock0 = datetime.datetime.now().timestamp()
        prepare_data(layout)
        summary = data_summary(layout)
        runner = Runner(measure, bin_dir, layout, timeout)
        pinned = runner.pin
        pairs = build_pairs(runner, layout)
        if only:
            pairs = [p for p in pairs if p.id in only]
        print("pairs (%d runs each):" % runs, flush=True)
        results = [measure_pair(runner, p, runs) for p in pairs]
        print("processes:", flush=True)
        execs = strace_checks(runner, pairs, layout)
        real_results, real_execs, _ = realdata.run(sys.modules[__name__], measure, bin_dir,
                                                   root, timeout, runs, only)
        results += real_results
        execs += real_execs
        elapsed = datetime.datetime.now().timestamp() - clock0
        with open(saved, "w") as f:
            json.dump({"scale": scale, "started": started.isoformat(), "summary": summary,
                       "results": results, "runs": runs, "elapsed": elapsed,
                       "execs": execs, "pinned": pinned, "commit": commit}, f)
    notes = ""
    notes_path = os.path.join(here, "ANALYSIS.md")
    if os.path.exists(notes_path):
        with open(notes_path) as f:
            notes = f.read()
    write_results(results_path, layout, summary, results, execs, runs, started, elapsed, notes,
                  pinned, commit)
    print("results: %s" % results_path)
    with open(results_path) as f:
        print(f.read().split("## How to reproduce")[0].rstrip())


if __name__ == "__main__":
    main()
