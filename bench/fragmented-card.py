#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Pictures back from camera cards, by kind, for one or more fennolux-cli binaries.

  bench/fragmented-card.py BINARY [BINARY...]

Cards (kept in BENCH_WORK, default bench/work; rebuilt when their recipe changes):
  fragmented  a FAT32 card (mkfs.vfat + mtools, 4 KiB clusters, never mounted) of
              BENCH_FRAG_MIB MiB (default 512): the corpus photographs written in turn with
              a movie now and then, about a third of them deleted, then a second shoot
              written from the start of the card, so that every picture that does not fit
              the hole it lands in is stored in pieces (in the hole and in the next free
              clusters), and about a third of those deleted too
  overwritten the 512 MiB card of bench/overwritten-card.sh (card-overwritten.img, built by
              that script; left out when missing)
For every picture whose bytes all lie on the card (in one piece or in several), per binary:
back byte-identical, back decoding to the same pixels (djpeg output equal to the
original's) though not byte-identical, files that match no picture written to the card
(neither its bytes nor its pixels), files in all, seconds. Per piece count as well.
Needs djpeg, mkfs.vfat, mtools and the corpus (BENCH_CORPUS, default ../shared/corpus).
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import images  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pixels(data_or_path):
    """SHA-256 of djpeg's output; None when djpeg fails or warns."""
    if isinstance(data_or_path, bytes):
        run = subprocess.run(["djpeg", "-ppm"], input=data_or_path, capture_output=True)
    else:
        run = subprocess.run(["djpeg", "-ppm", data_or_path], capture_output=True)
    if run.returncode != 0 or run.stderr:
        return None
    return hashlib.sha256(run.stdout).hexdigest()


def fragmented_card(image, corpus_dir, manifest, seed, mib):
    rng = random.Random(seed)
    originals = []
    for path in images.corpus_pictures(corpus_dir):
        with open(path, "rb") as f:
            pic = f.read()
        # Camera photographs: the corpus's small test pictures fit in one cluster or two.
        if len(pic) >= 65536 and images.classify(path, pic)[2] == "yes" and pic not in (p for _, p in originals):
            originals.append((path, pic))
    scratch = image + ".file"
    fat = images.FatCard(image, mib)
    for folder in ("DCIM", "DCIM/100FENNO", "DCIM/101FENNO"):
        fat.run("mmd", "-i", image, "::/" + folder)
    pictures = {}
    count = 0

    def shoot(folder, budget):
        nonlocal count
        written = 0
        order = []
        while written < budget:
            if not order:
                order = originals[:]
                rng.shuffle(order)
            path, pic = order.pop()
            if rng.random() < 0.03:
                movie = f"{folder}/MVI_{count:04d}.MOV"
                count += 1
                fat.put(movie, rng.randbytes(rng.randrange(1, 4) * 1048576), scratch)
                written += 2 * 1048576
            count += 1
            name = f"IMG_{count:04d}.JPG"
            data = images.copy_of(pic, f"fennolux fragmented card shot {count}")
            runs = fat.put(f"{folder}/{name}", data, scratch)
            pictures[name] = dict(path=path, data=data, card=f"{folder}/{name}", runs=runs, deleted=False,
                                  shoot=folder[-7:])
            written += len(data)

    total = mib * 1048576
    shoot("DCIM/100FENNO", total * 35 // 100)
    for name, p in pictures.items():
        if rng.random() < 0.35:
            fat.delete(p["card"])
            p["deleted"] = True
    # The camera starts again from the card's start: the next free clusters are the holes.
    fat.hint(2)
    shoot("DCIM/101FENNO", total * 15 // 100)
    for name, p in pictures.items():
        if p["shoot"] == "101FENNO" and rng.random() < 0.35:
            fat.delete(p["card"])
            p["deleted"] = True
    with open(image, "rb") as f:
        card = f.read()
    with open(manifest, "w", encoding="utf-8") as out:
        out.write("name\tsha256\tbytes\toffset\tpieces\tpresent\tdeleted\tpath\n")
        for name, p in pictures.items():
            # Present: every cluster of the file still holds its bytes.
            data, at, present = p["data"], 0, True
            for first, last in p["runs"]:
                start = fat.cluster_offset(first)
                length = min((last - first + 1) * fat.cluster_bytes, len(data) - at)
                present = present and card[start:start + length] == data[at:at + length]
                at += length
            out.write(f"{name}\t{hashlib.sha256(data).hexdigest()}\t{len(data)}\t"
                      f"{fat.cluster_offset(p['runs'][0][0])}\t{len(p['runs'])}\t{'yes' if present else 'no'}\t"
                      f"{'yes' if p['deleted'] else 'no'}\t{os.path.relpath(p['path'], corpus_dir)}\n")
    os.remove(scratch)


def read_manifest(path, corpus_dir, kind):
    """[(sha256, original corpus path, pieces, present)] of every picture written to the card."""
    rows = []
    with open(path, encoding="utf-8") as f:
        header = next(f).rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            if kind == "fragmented":
                rows.append((row["sha256"], os.path.join(corpus_dir, row["path"]), int(row["pieces"]),
                             row["present"] == "yes"))
            else:
                rows.append((row["sha256"], os.path.join(corpus_dir, row["path"]), 1, row["intact"] == "yes"))
    return rows


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    binaries = [os.path.abspath(b) for b in argv[1:]]
    work = os.environ.get("BENCH_WORK", os.path.join(REPO, "bench", "work"))
    corpus = os.path.abspath(os.environ.get("BENCH_CORPUS", os.path.join(REPO, "..", "shared", "corpus")))
    mib = int(os.environ.get("BENCH_FRAG_MIB", "512"))
    os.makedirs(work, exist_ok=True)
    cards = []
    image = os.path.join(work, "card-fragmented.img")
    with open(os.path.abspath(__file__), "rb") as f:
        stamp = hashlib.sha256(f.read() + open(os.path.join(REPO, "bench", "images.py"), "rb").read() +
                               str(mib).encode()).hexdigest()[:16]
    stamp_file = image + ".stamp"
    if not os.path.exists(stamp_file) or open(stamp_file).read() != stamp or not os.path.exists(image):
        print(f"writing {image} ({mib} MiB FAT32 card)", file=sys.stderr)
        fragmented_card(image, corpus, image + ".manifest.tsv", 5200, mib)
        with open(image + ".stamp", "w") as f:
            f.write(stamp)
    cards.append(("fragmented", image, image + ".manifest.tsv"))
    overwritten = os.path.join(work, "card-overwritten.img")
    if os.path.exists(overwritten + ".manifest.tsv"):
        cards.append(("overwritten", overwritten, overwritten + ".manifest.tsv"))

    pixel_cache = {}

    def original_pixels(path):
        if path not in pixel_cache:
            pixel_cache[path] = pixels(path)
        return pixel_cache[path]

    lines = []
    for kind, image, manifest in cards:
        rows = read_manifest(manifest, corpus, kind)
        by_sha = {sha: (path, pieces, present) for sha, path, pieces, present in rows}
        by_pixels = {}
        for sha, path, pieces, present in rows:
            by_pixels.setdefault(original_pixels(path), []).append(sha)
        lines.append(f"\n#### {kind} card ({os.path.getsize(image) // 1048576} MiB): "
                     f"{sum(1 for r in rows if r[3])} pictures present of {len(rows)} written; by pieces: " +
                     ", ".join(f"{n}: {sum(1 for r in rows if r[3] and r[2] == n)}"
                               for n in sorted({r[2] for r in rows if r[3]})) + "\n")
        lines.append("| binary | byte-identical | same pixels, not byte-identical | files matching nothing | files | "
                     "in pieces: byte-identical / present | seconds |")
        lines.append("|---|---:|---:|---:|---:|---|---:|")
        for binary in binaries:
            out = os.path.join(work, "fragmented-out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            started = time.monotonic()
            subprocess.run([binary, "recover", image, "--output", out], check=True, capture_output=True)
            seconds = time.monotonic() - started
            identical, same_pixels, junk = set(), set(), 0
            files = sorted(os.listdir(out))
            for name in files:
                with open(os.path.join(out, name), "rb") as f:
                    data = f.read()
                sha = hashlib.sha256(data).hexdigest()
                if sha in by_sha:
                    identical.add(sha)
                    continue
                got = pixels(data)
                matches = by_pixels.get(got, []) if got is not None else []
                if matches:
                    same_pixels.update(matches)
                else:
                    junk += 1
            present = {sha for sha, _, _, p in rows if p}
            same_only = (same_pixels - identical) & present
            pieces = {}
            for sha, _, n, p in rows:
                if p and n > 1:
                    got, all_ = pieces.get(n, (0, 0))
                    pieces[n] = (got + (sha in identical), all_ + 1)
            lines.append(f"| {os.path.relpath(binary, REPO) if binary.startswith(REPO) else binary} | "
                         f"{len(identical & present)} / {len(present)} | {len(same_only)} | {junk} | {len(files)} | "
                         + ", ".join(f"{n}: {g} / {a}" for n, (g, a) in sorted(pieces.items())) +
                         f" | {seconds:.2f} |")
            shutil.rmtree(out, ignore_errors=True)
    report = "\n".join(lines)
    print(report)
    with open(os.path.join(work, "fragmented-card.md"), "w", encoding="utf-8") as f:
        f.write(report + "\n")


if __name__ == "__main__":
    main(sys.argv)
