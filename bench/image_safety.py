"""The cost of the FAT engine's checks before it writes: at the first write
after it loads the table, the engine reads every directory of the volume
once and marks every chain (the clusters two entries share are never freed
or rewritten). One small file copied onto the writing image (two
directories of 2,000 files) is the write where that walk weighs most: the
walk is all the work there is besides the copy. Called by bench.py; see
bench/ANALYSIS.md.
"""

import collections
import os
import subprocess


def safety_pairs(runner, layout, pair_class, restore):
    """The pairs of this module, built as bench.build_pairs builds its own."""
    t = runner.program("tova")
    wimg = os.path.relpath(layout.write_image, layout.drive)
    one = os.path.join(layout.drive, "IMG", "ONE.TXT")
    os.makedirs(os.path.dirname(one), exist_ok=True)
    if not os.path.exists(one):
        with open(one, "w") as f:
            f.write("one small file\n" * 20)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")
    nothing = lambda p: collections.Counter()

    def check_one():
        back = os.path.join(layout.out, "ONE.BACK")
        if os.path.exists(back):
            os.unlink(back)
        subprocess.run(["mcopy", "-i", layout.write_image, "::/ONE.TXT", back], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        same = os.path.exists(back) and open(back).read() == open(one).read()
        if os.path.exists(back):
            os.unlink(back)
        return "" if same else "the image's ONE.TXT differs from the original"

    return [
        pair_class("img-tova-one", "copy one small file onto the image (%d files in two "
                   "directories)" % (2 * layout.image_files),
                   [t, r"D:\IMG\ONE.TXT", "W:\\"], ["mcopy", "-i", wimg, "IMG/ONE.TXT", "::/"],
                   nothing, nothing, prepare=restore, check=check_one, done="same bytes"),
    ]
