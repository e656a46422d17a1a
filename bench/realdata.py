"""Pairs on real data: text from this machine's /usr/include and its manual
pages, a generated tree with long, lower-case and linked names, /usr/bin,
and folders of many small files; each with growth x1/x4/x16 where the
input can be cut so.

The data lives under bench/data/ (git-ignored), made once and kept while
its stamp matches. Imported by bench.py, which runs these pairs with the
others (their ids begin with "real-"); see bench/README.md.
"""

import collections
import gzip
import json
import os
import re
import shutil
import subprocess

NEEDLE = "pthread_mutex_lock"  # in headers and manual pages alike
DATA_VERSION = 1


class RealLayout:
    """Where the real data lies, in the shape bench.Runner expects."""

    def __init__(self, repo, scratch):
        self.root = os.path.join(repo, "bench", "data")
        self.drive = self.root  # mapped as D:
        self.text = os.path.join(self.root, "text")  # D:\TEXT
        self.tree = os.path.join(self.root, "tree")  # D:\TREE
        self.small = os.path.join(self.root, "small")  # D:\SMALL\X1, X4, X16
        self.copy = os.path.join(self.root, "copy")  # TOVA's target, emptied before each run
        self.attr = os.path.join(self.root, "attr")  # MESK's 10,000 files
        self.copy_dir = self.copy
        self.out = os.path.join(scratch, "out")
        # bench.Runner names two images in our environment; none is used here.
        self.read_image = self.write_image = os.path.join(scratch, "none.img")


# ---------------------------------------------------------------- the data


def copy_text(layout):
    """/usr/include as it is (links followed, dangling ones left out) and every
    manual page of /usr/share/man decompressed."""
    include = os.path.join(layout.text, "include")
    shutil.copytree("/usr/include", include, symlinks=False, ignore_dangling_symlinks=True,
                    ignore=lambda d, names: [n for n in names
                                             if os.path.islink(os.path.join(d, n))
                                             and not os.path.exists(os.path.join(d, n))])
    man = os.path.join(layout.text, "man")
    for top, _, files in os.walk("/usr/share/man"):
        for name in files:
            if not name.endswith(".gz"):
                continue
            source = os.path.join(top, name)
            if not os.path.isfile(source):
                continue
            target_dir = os.path.join(man, os.path.relpath(top, "/usr/share/man"))
            os.makedirs(target_dir, exist_ok=True)
            try:
                with gzip.open(source) as f, open(os.path.join(target_dir, name[:-3]), "wb") as g:
                    shutil.copyfileobj(f, g)
            except (OSError, EOFError):
                pass


TREE_QUARTERS, TREE_TOPS, TREE_MIDS, TREE_LEAVES, LEAF_FILES = 4, 4, 10, 10, 60


def tree_name(rng_value, n, ext):
    """One file's name: 15 % long, 35 % lower-case 8.3, the rest upper-case."""
    kind = rng_value % 100
    if kind < 15:
        return "Project notes %04d of the %s week.%s" % (n, ["first", "second"][n % 2], ext)
    if kind < 50:
        return "f%05d.%s" % (n, ext)
    return "F%05d.%s" % (n, ext.upper())


def make_tree(layout):
    """TREE\\Q1..Q4\\T01..T16: each T holds 10 x 10 directories of 60 files
    (6,210 entries); in each middle directory a link to a sibling leaf and
    a link to a file, both inside the drive."""
    n = 0
    for q in range(1, TREE_QUARTERS + 1):
        for t in range(1, TREE_TOPS + 1):
            top = os.path.join(layout.tree, "Q%d" % q, "T%02d" % ((q - 1) * TREE_TOPS + t))
            for m in range(1, TREE_MIDS + 1):
                mid = os.path.join(top, "mid%02d" % m if m % 2 else "M%02d" % m)
                for low in range(1, TREE_LEAVES + 1):
                    leaf = os.path.join(mid, "L%02d" % low)
                    os.makedirs(leaf)
                    for f in range(LEAF_FILES):
                        n += 1
                        name = tree_name((n * 2654435761) >> 7, n, "dat" if f % 2 else "txt")
                        open(os.path.join(leaf, name), "w").close()
                # A link to a leaf of its own directory and one to a file.
                os.symlink("L01", os.path.join(mid, "latest"))
                first = sorted(os.listdir(os.path.join(mid, "L02")))[0]
                os.symlink(os.path.join("L02", first), os.path.join(mid, "first.lnk"))


SMALL_COUNTS = (("X1", 250), ("X4", 1000), ("X16", 4000))
ATTR_FILES = 10000


def make_small(layout):
    for folder, count in SMALL_COUNTS:
        d = os.path.join(layout.small, folder)
        os.makedirs(d)
        for i in range(count):
            with open(os.path.join(d, "F%05d.DAT" % i), "wb") as f:
                f.write(b"x" * (100 + (i * 37) % 4000))
    os.makedirs(layout.attr)
    for i in range(ATTR_FILES):
        open(os.path.join(layout.attr, "A%05d.DAT" % i), "w").close()


def counts(layout):
    def walk(top):
        files = dirs = links = size = 0
        for d, subdirs, names in os.walk(top):
            dirs += len(subdirs)
            for name in names:
                p = os.path.join(d, name)
                if os.path.islink(p):
                    links += 1
                else:
                    files += 1
                    size += os.path.getsize(p)
        return {"files": files, "dirs": dirs, "links": links, "bytes": size}
    return {"text": walk(layout.text), "include": walk(os.path.join(layout.text, "include")),
            "man": walk(os.path.join(layout.text, "man")), "tree": walk(layout.tree)}


def prepare(layout):
    stamp_path = os.path.join(layout.root, "stamp.json")
    try:
        with open(stamp_path) as f:
            stamp = json.load(f)
            if stamp.get("version") == DATA_VERSION:
                os.makedirs(layout.out, exist_ok=True)
                return stamp["counts"]
    except (OSError, ValueError, KeyError):
        pass
    print("data: making %s" % layout.root, flush=True)
    if os.path.exists(layout.root):
        shutil.rmtree(layout.root)
    os.makedirs(layout.root)
    os.makedirs(layout.out, exist_ok=True)
    copy_text(layout)
    make_tree(layout)
    make_small(layout)
    os.makedirs(layout.copy)
    os.sync()
    found = counts(layout)
    with open(stamp_path, "w") as f:
        json.dump({"version": DATA_VERSION, "counts": found}, f)
    return found


# ---------------------------------------------------------------- file-specs


def folder_specs(runner, layout, top):
    """One file-spec per folder below D:\\`top` (and `top` itself), in DOS
    names as NUVRA lists them: the folders of every entry it prints for
    "*.*" and for "*." (names with and without an extension)."""
    nuvra = runner.program("nuvra")
    lines = []
    for pattern in ("*.*", "*."):
        result = subprocess.run([nuvra, "D:\\%s\\%s" % (top, pattern)], env=runner.ours_env,
                                cwd=layout.drive, stdout=subprocess.PIPE, check=True)
        lines += result.stdout.decode("latin-1").splitlines()
    folders = {"D:\\%s\\" % top}
    folders.update(line.rsplit("\\", 1)[0] + "\\" for line in lines)
    return sorted(folders)


def write_specs(layout, name, folders):
    path = os.path.join(layout.out, name)
    with open(path, "w", encoding="latin-1") as f:
        f.write("".join(folder + "*.*\n" for folder in folders))
    return path


# ---------------------------------------------------------------- pairs


def count_lines(path):
    with open(path, "rb") as f:
        return collections.Counter({"lines": sum(1 for line in f if line.strip())})


def count_matches(path):
    """Lines that show a match (ours "%4d : text", the peers' "path:n:text"
    or "path" alone), by count: our paths are DOS names, theirs host names."""
    return count_lines(path)


def build_pairs(bench, runner, layout):
    q, n, b = runner.program("quarl"), runner.program("nuvra"), runner.program("brone")
    t, m = runner.program("tova"), runner.program("mesk")
    sh = ["sh", "-c"]
    runner.ours_env["ORVANDEL_U"] = "/usr/bin"
    folders = folder_specs(runner, layout, "TEXT")
    specs = write_specs(layout, "specs-x16.txt", folders)
    # x1 and x4: the first folders in order, of those the peer can be given
    # by their host names, that hold a sixteenth and a quarter of the files.
    files_in = {}
    for line in subprocess.run([n, "D:\\TEXT\\*.*"], env=runner.ours_env, cwd=layout.drive,
                               stdout=subprocess.PIPE, check=True).stdout.decode(
                                   "latin-1").splitlines():
        folder = line.rsplit("\\", 1)[0] + "\\"
        files_in[folder] = files_in.get(folder, 0) + 1
    total = sum(files_in.values())
    cuts = {}
    for label, share in (("x1", 16), ("x4", 4)):
        chosen, held = [], 0
        for folder in folders:
            if held * share >= total:
                break
            if host_folder(layout, folder) is None:
                continue
            chosen.append(folder)
            held += files_in.get(folder, 0)
        cuts[label] = chosen
    spec_files = {"x1": write_specs(layout, "specs-x1.txt", cuts["x1"]),
                  "x4": write_specs(layout, "specs-x4.txt", cuts["x4"]), "x16": specs}

    def quarl(spec_file, args):
        argv = [q] + args
        runner.inputs[id(argv)] = spec_file
        runner.error_status_ok.add(id(argv))
        return argv

    def rg_on(cut, flags):
        dirs = " ".join("'%s'" % host_folder(layout, f) for f in cuts[cut])
        return sh + ["rg %s --max-depth 1 %s %s" % (flags, NEEDLE, dirs)]

    pairs = [
        bench.Pair("real-quarl-rg", "a word in real text (%d folders), lines with numbers"
                   % len(folders), quarl(specs, ["~" + NEEDLE, "/lL", "/c"]),
                   ["rg", "-F", "-n", NEEDLE, "text"], count_matches, count_matches),
        bench.Pair("real-quarl-rg-l", "as real-quarl-rg, the files that hold it",
                   quarl(specs, ["~" + NEEDLE, "/lM", "/c"]),
                   ["rg", "-F", "-l", NEEDLE, "text"], count_matches, count_matches),
        bench.Pair("real-quarl-rg-i", "as real-quarl-rg, any case",
                   quarl(specs, ["~" + NEEDLE, "/lL"]),
                   ["rg", "-i", "-F", "-n", NEEDLE, "text"], count_matches, count_matches),
        bench.Pair("real-quarl-grep", "as real-quarl-rg, against grep",
                   quarl(specs, ["~" + NEEDLE, "/lL", "/c"]),
                   ["grep", "-r", "-F", "-n", NEEDLE, "text"], count_matches, count_matches),
    ]
    for cut in ("x1", "x4"):
        pairs.append(bench.Pair("real-quarl-%s" % cut, "as real-quarl-rg on the first folders "
                                "holding %s of the files (%s)" % ("1/16" if cut == "x1" else "1/4",
                                                                 cut),
                                quarl(spec_files[cut], ["~" + NEEDLE, "/lL", "/c"]),
                                rg_on(cut, "-F -n"), count_matches, count_matches))

    # The tree: *.DAT everywhere, links followed (they stay inside the drive).
    for pid, top, host in (("real-nuvra", "TREE", "tree"), ("real-nuvra-x4", "TREE\\Q1", "tree/Q1"),
                           ("real-nuvra-x1", "TREE\\Q1\\T01", "tree/Q1/T01")):
        pairs.append(bench.Pair(pid, "*.DAT in a tree with long, lower-case and linked names (%s)"
                                % {"real-nuvra": "x16", "real-nuvra-x4": "x4"}.get(pid, "x1"),
                                [n, "D:\\%s\\*.DAT" % top],
                                ["find", "-L", host, "-iname", "*.dat"],
                                count_lines, count_lines, target=0.8))
    pairs.append(bench.Pair("real-nuvra-fd", "as real-nuvra, against fd",
                            [n, "D:\\TREE\\*.DAT"], ["fdfind", "-L", "-i", "-g", "*.dat", "tree"],
                            count_lines, count_lines))

    # /usr/bin listed long.
    pairs.append(bench.Pair("real-brone", "long listing of /usr/bin (links among its entries)",
                            [b, "U:\\*.*"], ["ls", "-l", "/usr/bin"], none, none,
                            done="listed"))

    # Attributes on 10,000 files, made writable and plain again before each run.
    def plain_attr():
        for name in os.listdir(layout.attr):
            p = os.path.join(layout.attr, name)
            os.chmod(p, 0o644)
            try:
                os.removexattr(p, "user.DOSATTRIB")
            except OSError:
                pass

    def all_read_only():
        left = sum(1 for name in os.listdir(layout.attr)
                   if os.stat(os.path.join(layout.attr, name)).st_mode & 0o222)
        return "%d files still writable" % left if left else ""

    def all_hidden():
        plain = 0
        for name in os.listdir(layout.attr):
            try:
                value = os.getxattr(os.path.join(layout.attr, name), "user.DOSATTRIB")
            except OSError:
                value = b""
            if not value.startswith(b"0x") or not int(value.rstrip(b"\0"), 16) & 2:
                plain += 1
        return "%d files not hidden" % plain if plain else ""

    pairs.append(bench.Pair("real-mesk-ro", "make %d files read-only" % ATTR_FILES,
                            [m, "D:\\ATTR\\*.DAT", "/+01"], sh + ["chmod a-w attr/*"], none, none,
                            prepare=plain_attr, check=all_read_only, done="all read-only"))
    pairs.append(bench.Pair("real-mesk-hidden", "make %d files hidden" % ATTR_FILES,
                            [m, "D:\\ATTR\\*.DAT", "/+02"],
                            sh + ["setfattr -n user.DOSATTRIB -v '\"0x22\"' attr/*"], none, none,
                            prepare=plain_attr, check=all_hidden, done="all hidden"))

    # TOVA of small files, x1 / x4 / x16.
    def empty_copy():
        shutil.rmtree(layout.copy)
        os.makedirs(layout.copy)

    def copied(count):
        def check():
            have = len(os.listdir(layout.copy))
            return "" if have == count else "%d of %d files copied" % (have, count)
        return check

    for folder, count in SMALL_COUNTS:
        pid = "real-tova" if folder == "X16" else "real-tova-%s" % folder.lower()
        pairs.append(bench.Pair(pid, "copy %d small files (%s)" % (count, folder.lower()),
                                [t, "D:\\SMALL\\%s\\*.*" % folder, "D:\\COPY\\"],
                                sh + ["cp small/%s/* copy/" % folder], none, none,
                                prepare=empty_copy, check=copied(count),
                                done="%d copied" % count))
    return pairs


def none(path):
    return collections.Counter()


def host_folder(layout, dos_folder):
    """The host folder (relative to the drive) of a DOS folder whose every
    name is its host name upper-cased and no other host name's: None for
    one reached through an alias."""
    host = ""
    for part in dos_folder.rstrip("\\").split("\\")[1:]:
        try:
            names = os.listdir(os.path.join(layout.drive, host))
        except OSError:
            return None
        match = [x for x in names if x.upper() == part]
        if len(match) != 1 or "~" in part:
            return None
        host = os.path.join(host, match[0])
    return host


# ---------------------------------------------------------------- running


def make_runner(bench, measure, bin_dir, layout, timeout):
    """bench.Runner on the real data (D: is bench/data), with a standard
    input of its own for the commands that read their file-specs there."""

    class RealRunner(bench.Runner):
        def __init__(self):
            super().__init__(measure, bin_dir, layout, timeout)
            self.inputs = {}
            # QUARL over "*.*" in every folder reports each directory it
            # meets (".", ".." and the subfolders) as a file it cannot open,
            # so it ends with status 1: taken as success. Its error lines
            # go to a file beside its output. Both are known by the command's
            # own list (each pair's), as several pairs run the same words.
            self.error_status_ok = set()
            for letter in ("I", "W"):
                self.ours_env.pop("ORVANDEL_" + letter, None)

        def run(self, argv, ours, out_path, pinned=False):
            env = self.ours_env if ours else self.peer_env
            pin = ["taskset", "-c", self.pin] if pinned else []
            given = self.inputs.get(id(argv), "/dev/null")
            with open(out_path + ".err", "wb") as errors:
                result = subprocess.run(pin + [self.measure, out_path, given, str(self.timeout)]
                                        + argv, env=env, cwd=self.layout.drive,
                                        stdout=subprocess.PIPE, stderr=errors, text=True,
                                        check=True)
            seconds, rss, status = result.stdout.split(" ", 2)
            status = status.strip()
            if status == "exit 1" and id(argv) in self.error_status_ok:
                status = "exit 0"
            return float(seconds), int(rss), status

        def count_execs(self, argv):
            log = os.path.join(self.layout.out, "execve.log")
            if os.path.exists(log):
                os.unlink(log)
            cmd = ["strace", "-f", "-qq", "-e", "trace=execve", "-o", log] + argv
            with open(self.inputs.get(id(argv), "/dev/null"), "rb") as given, \
                    open(os.path.join(self.layout.out, "strace.out"), "wb") as out:
                subprocess.run(cmd, env=self.ours_env, cwd=self.layout.drive, stdin=given,
                               stdout=out, stderr=subprocess.DEVNULL, check=False)
            if not os.path.exists(log):
                return None, []
            with open(log) as f:
                calls = [line for line in f if "execve(" in line]
            return len(calls), calls

    return RealRunner()


def wanted(pid, only):
    return not only or "real" in only or pid in only


def run(bench, measure, bin_dir, scratch, timeout, runs, only):
    """Makes the data when needed and measures every real-data pair that
    `only` admits (all when it is empty; "real" names them all): the
    results and the process counts, as bench.py keeps them."""
    if only and not any(x == "real" or x.startswith("real-") for x in only):
        return [], [], None
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    layout = RealLayout(repo, scratch)
    found = prepare(layout)
    runner = make_runner(bench, measure, bin_dir, layout, timeout)
    pairs = [p for p in build_pairs(bench, runner, layout) if wanted(p.id, only)]
    print("real-data pairs (%d runs each):" % runs, flush=True)
    results = [bench.measure_pair(runner, p, runs) for p in pairs]
    execs = bench.strace_checks(runner, pairs, layout)
    return results, execs, found


def report(path, results, execs, found, pinned):
    """The table of a run of the real-data pairs alone."""
    lines = ["# Real-data pairs", "",
             "Data: %s" % json.dumps(found), "", "Pinned runs on processors %s." % pinned, "",
             "| pair | ours s | peer s | ratio | ours s (2) | peer s (2) | ratio (2) | ours KiB "
             "| peer KiB | results | problems |", "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results:
        def f(key):
            v = r.get(key)
            return "-" if v is None else "%.3f" % v
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            r["id"], f("ours_med"), f("peer_med"), f("ratio"), f("ours2_med"), f("peer2_med"),
            f("ratio2"), max(r["ours_rss"]) if r["ours_rss"] else "-",
            max(r["peer_rss"]) if r["peer_rss"] else "-", r.get("count", "-"),
            "; ".join(r["problems"])))
    lines += ["", "| pair | execve calls |", "|---|---|"]
    lines += ["| %s | %s |" % (pid, count) for pid, _, count, _ in execs]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
