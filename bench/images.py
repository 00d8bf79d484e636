#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the bench images that need more than random bytes (called by the bench scripts).

  images.py scatter IMAGE CORPUS_DIR PLANTED_TSV SEED
      plants every JPEG listed in CORPUS_DIR/CORPUS.tsv into IMAGE (already filled with
      random bytes) in random order with random gaps, alternately at a sector boundary and
      at an odd offset; writes one line per planted picture to PLANTED_TSV, with whether
      it is findable: djpeg decodes it cleanly, an Exif, JFIF or XMP identifier opens it
      and it ends at its first end marker, so a carver can give it back whole.
"""
import hashlib
import os
import random
import subprocess
import sys

SECTOR = 512


def corpus_pictures(corpus_dir):
    """Paths of the corpus files that begin with a JPEG start marker, in CORPUS.tsv order."""
    paths = []
    with open(os.path.join(corpus_dir, "CORPUS.tsv"), encoding="utf-8") as listing:
        next(listing)
        for line in listing:
            path = os.path.join(corpus_dir, line.split("\t", 1)[0])
            if not os.path.isfile(path):
                continue  # README lines of the listing have no file behind them
            with open(path, "rb") as f:
                if f.read(2) == b"\xff\xd8":
                    paths.append(path)
    return paths


def decodes_cleanly(path):
    """True when djpeg decodes the picture with neither an error nor a warning: the pictures
    a perfect carver could give back whole. Corpus files that are cut short or carry junk
    after their end cannot come back byte-identical from any carver."""
    try:
        run = subprocess.run(["djpeg", "-outfile", os.devnull, path], capture_output=True)
    except FileNotFoundError:
        return "?"
    return "yes" if run.returncode == 0 and not run.stderr else "no"


def first_segment(pic):
    """Which identifier the first segment carries, where a carver keying on it looks."""
    identifier = pic[6:35]
    for name, prefix in (("exif", b"Exif\0\0"), ("jfif", b"JFIF\0"), ("xmp", b"http://ns.adobe.com/xap/1.0/\0")):
        if identifier.startswith(prefix):
            return name
    return "other"


def ends_at_first_end_marker(pic):
    """True when the picture ends right at the first FF D9 after its first start of scan:
    nothing follows (MPO's second picture, padding, junk) that a carve would leave off.
    Header segments are stepped over by their lengths, as embedded thumbnails sit there."""
    at = 2
    while len(pic) - at >= 4 and pic[at] == 0xFF:
        marker = pic[at + 1]
        if marker == 0x01 or 0xD0 <= marker <= 0xD9:
            at += 2
            continue
        at += 2 + int.from_bytes(pic[at + 2:at + 4], "big")
        if marker == 0xDA:
            return pic.find(b"\xff\xd9", at) == len(pic) - 2
    return False


def scatter(image, corpus_dir, planted_tsv, seed):
    rng = random.Random(int(seed))
    paths = corpus_pictures(corpus_dir)
    rng.shuffle(paths)
    pictures = []
    for path in paths:
        with open(path, "rb") as f:
            pictures.append((path, f.read()))
    size = os.path.getsize(image)
    # Random gaps that add up to the room the pictures leave, each a sector longer than
    # its share so that rounding a place to a sector boundary never makes pictures touch.
    room = size - sum(len(pic) for _, pic in pictures) - SECTOR * (len(pictures) + 1)
    if room < 0:
        sys.exit(f"{size} bytes are too few for {len(pictures)} pictures")
    weights = [rng.random() for _ in range(len(pictures) + 1)]
    total = sum(weights)
    end = 0
    with open(image, "r+b") as img, open(planted_tsv, "w", encoding="utf-8") as out:
        out.write("sha256\tbytes\toffset\talignment\tclean\tfirst\tfindable\tpath\n")
        for k, (path, pic) in enumerate(pictures):
            gap = int(room * weights[k] / total)
            if k % 2 == 0:
                at = (end + gap + SECTOR - 1) // SECTOR * SECTOR
                alignment = "sector"
            else:
                at = (end + gap + 1) | 1
                alignment = "odd"
            end = at + len(pic)
            img.seek(at)
            img.write(pic)
            clean = decodes_cleanly(path)
            first = first_segment(pic)
            findable = "yes" if clean != "no" and first != "other" and ends_at_first_end_marker(pic) else "no"
            out.write(f"{hashlib.sha256(pic).hexdigest()}\t{len(pic)}\t{at}\t{alignment}\t"
                      f"{clean}\t{first}\t{findable}\t{os.path.relpath(path, corpus_dir)}\n")


def main(argv):
    commands = {"scatter": (scatter, 4)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        sys.exit(__doc__)
    command, _ = commands[argv[1]]
    command(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
