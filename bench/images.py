#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the bench images that need more than random bytes (called by the bench scripts).

  images.py scatter IMAGE CORPUS_DIR PLANTED_TSV SEED
      plants every JPEG listed in CORPUS_DIR/CORPUS.tsv into IMAGE (already filled with
      random bytes) in random order with random gaps, alternately at a sector boundary and
      at an odd offset; writes one line per planted picture to PLANTED_TSV, with whether
      it is findable: djpeg decodes it cleanly, an Exif, JFIF or XMP identifier opens it
      and it ends at its first end marker, so a carver can give it back whole.
  images.py crafted KIND IMAGE BYTES RANDOM_IMAGE
      writes crafted image KIND (a to e: see bench/crafted.sh) of BYTES bytes, taking
      its random bytes from RANDOM_IMAGE.
  images.py card IMAGE CORPUS_DIR MANIFEST_TSV SEED MIB
      writes a FAT32 card of MIB MiB with the corpus photographs on it, many deleted and
      some overwritten by newer ones (see card()); MANIFEST_TSV lists every picture.
"""
import hashlib
import os
import random
import re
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


def classify(path, pic):
    """(clean, first, findable) for a corpus picture: whether djpeg decodes it cleanly, which
    identifier opens it, and whether a carver can give it back whole (all three hold)."""
    clean = decodes_cleanly(path)
    first = first_segment(pic)
    findable = "yes" if clean != "no" and first != "other" and ends_at_first_end_marker(pic) else "no"
    return clean, first, findable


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
            clean, first, findable = classify(path, pic)
            out.write(f"{hashlib.sha256(pic).hexdigest()}\t{len(pic)}\t{at}\t{alignment}\t"
                      f"{clean}\t{first}\t{findable}\t{os.path.relpath(path, corpus_dir)}\n")


# A minimal baseline picture header: Exif APP1 with an empty first directory, one
# quantisation table, a 16x16 one-component frame, one DC and one AC Huffman table, and
# the start of scan. Everything a carver checks is valid; only the end never comes.
EXIF_APP1 = b"Exif\0\0" + b"II*\0" + (8).to_bytes(4, "little") + b"\0\0" + b"\0\0\0\0"
START = (b"\xff\xd8\xff\xe1" + (2 + len(EXIF_APP1)).to_bytes(2, "big") + EXIF_APP1
         + b"\xff\xdb\x00\x43\x00" + bytes(range(1, 65))
         + b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00"
         + b"\xff\xc4\x00\x14\x00" + b"\x01" + b"\x00" * 15 + b"\x00"
         + b"\xff\xc4\x00\x14\x10" + b"\x01" + b"\x00" * 15 + b"\x00"
         + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00")


def camera_like_picture(seed):
    """A 640 x 480 baseline picture from cjpeg (standard Huffman tables, as cameras use),
    opened by an Exif segment: smooth shapes and some noise, different for each seed."""
    rng = random.Random(seed)
    width, height = 640, 480
    pixels = bytearray()
    fx, fy, phase = rng.uniform(0.01, 0.05), rng.uniform(0.01, 0.05), rng.uniform(0, 6)
    import math
    for y in range(height):
        for x in range(width):
            v = 128 + 90 * math.sin(x * fx + phase) * math.cos(y * fy)
            pixels += bytes((int(v) & 255, (x + y + seed * 40) & 255, (int(v) + rng.randrange(24)) & 255))
    ppm = b"P6 %d %d 255\n" % (width, height) + bytes(pixels)
    jpeg = subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True, check=True).stdout
    return START[:START.index(b"\xff\xdb")] + jpeg[2:]


def crafted(kind, image, size, random_image):
    """Writes the crafted image KIND (a to e) of SIZE bytes; its random bytes come
    from RANDOM_IMAGE (the random reference image of the same size)."""
    size = int(size)
    rng = random.Random(4200 + ord(kind))
    with open(random_image, "rb") as f:
        noise = f.read(size)
    parts = []
    total = 0
    if kind == "a":
        # A valid start every few hundred bytes, each followed by scan data that never
        # ends: random bytes with every FF stuffed, so no marker at all until the next start.
        at = 0
        while total < size:
            scan = noise[at:at + rng.randrange(100, 500)].replace(b"\xff", b"\xff\x00")
            at = (at + len(scan)) % (size - 1000)
            parts += [START, scan]
            total += len(START) + len(scan)
    elif kind == "b":
        # One start, then scan data of FF fill bytes for the whole image, now and then
        # broken by a byte that may follow FF inside scan data (stuffing or a restart).
        parts.append(START)
        total = len(START)
        while total < size:
            run = b"\xff" * rng.randrange(1000, 65536) + bytes([rng.choice([0x00] + list(range(0xD0, 0xD8)))])
            parts.append(run)
            total += len(run)
    elif kind == "c":
        # A start followed by a chain of the smallest header segments (empty comments and
        # lengthless FF 01 markers), with another start every few hundred bytes.
        while total < size:
            chain = []
            for _ in range(rng.randrange(50, 150)):
                chain.append(b"\xff\xfe\x00\x02" if rng.random() < 0.7 else b"\xff\x01")
            piece = START[:START.index(b"\xff\xdb")] + b"".join(chain)
            parts.append(piece)
            total += len(piece)
    elif kind == "d":
        # Random bytes with an Exif identifier every 300 bytes: each one makes a candidate
        # start that breaks at once, since nothing around it is a JPEG.
        buf = bytearray(noise)
        for at in range(0, size - 12, 300):
            buf[at + 6:at + 12] = b"Exif\0\0"
        parts.append(bytes(buf))
    elif kind == "e":
        # Chains of full-length APP1 segments, each holding a start whose own first segment
        # ends where the chain's next segment begins: every start's carve runs along the
        # rest of its chain, past the size limit or up to the random bytes that end it. A
        # carver that went back to the starts inside a dropped carve would walk each chain
        # once per start in it.
        payload = 65533
        lead = 100
        embedded = (b"\xff\xd8\xff\xe1" + (payload - lead - 4).to_bytes(2, "big") + EXIF_APP1)
        unit = (b"\xff\xe1\xff\xff" + noise[:lead]
                + embedded + bytes(payload - lead - len(embedded)))
        at = 0
        while total < size:
            chain = unit * rng.randrange(16, 320) + noise[at:at + 4096]
            at = (at + 4096) % (size - 8192)
            parts.append(chain)
            total += len(chain)
    elif kind == "f":
        # A card on which every picture is broken after its first few clusters: 4 KiB
        # clusters, eight whole pictures first (they show the clusters), then the first
        # pieces of pictures from one encoder back to back, each cut on a boundary. Every
        # carve breaks at the next picture's start, and every cluster after it is scan data
        # with the same Huffman tables: the most a fragment joiner can be made to try.
        cluster = 4096
        pictures = [camera_like_picture(seed) for seed in range(12)]
        for picture in pictures[:8]:
            parts.append(picture + bytes(-len(picture) % cluster))
            total += len(parts[-1])
        while total < size:
            picture = pictures[rng.randrange(len(pictures))]
            piece = picture[:cluster * rng.randrange(2, 8)]
            parts.append(piece + bytes(-len(piece) % cluster))
            total += len(parts[-1])
    else:
        sys.exit(f"unknown crafted image {kind}")
    with open(image, "wb") as out:
        data = b"".join(parts)[:size]
        out.write(data)
        out.write(bytes(size - len(data)))


def header_end(pic):
    """Offset just past the start-of-scan segment: how far a carve steps over header
    segments by their lengths before it reads scan data."""
    at = 2
    while len(pic) - at >= 4 and pic[at] == 0xFF:
        marker = pic[at + 1]
        if marker == 0x01 or 0xD0 <= marker <= 0xD7:
            at += 2
            continue
        at += 2 + int.from_bytes(pic[at + 2:at + 4], "big")
        if marker == 0xDA:
            return at
    return len(pic)


def copy_of(pic, text):
    """The picture with a comment segment after its first segment, so every copy on a card
    is distinct while it still opens as the original did."""
    end = 4 + int.from_bytes(pic[4:6], "big")
    body = text.encode()
    return pic[:end] + b"\xff\xfe" + (len(body) + 2).to_bytes(2, "big") + body + pic[end:]


class FatCard:
    """A FAT32 image written through mtools, never mounted. New files go where the file
    system's next-free hint says, as on a camera; `hint` moves it."""

    def __init__(self, path, mib):
        self.path = path
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC", SOURCE_DATE_EPOCH="1685620800")
        with open(path, "wb") as f:
            f.truncate(mib * 1048576)
        # 4 KiB clusters, what mkfs and cameras choose for a card of this size.
        self.run("mkfs.vfat", "-F", "32", "-s", "8", "-n", "FENNOLUX", "-i", "46454e4f", "--invariant", path)
        with open(path, "rb") as f:
            boot = f.read(512)
        sector = int.from_bytes(boot[11:13], "little")
        self.cluster_bytes = sector * boot[13]
        reserved = int.from_bytes(boot[14:16], "little")
        fat_sectors = int.from_bytes(boot[36:40], "little")
        self.data_start = (reserved + boot[16] * fat_sectors) * sector
        self.next_free_at = int.from_bytes(boot[48:50], "little") * sector + 492
        self.clock = 0

    def run(self, *args):
        subprocess.run(args, env=self.env, check=True, stdout=subprocess.DEVNULL)

    def cluster_offset(self, cluster):
        return self.data_start + (cluster - 2) * self.cluster_bytes

    def put(self, card_path, data, scratch):
        """Writes a file; returns its cluster runs [(first, last), ...]."""
        with open(scratch, "wb") as f:
            f.write(data)
        self.clock += 60
        os.utime(scratch, (1685620800 + self.clock, 1685620800 + self.clock))
        self.run("mcopy", "-m", "-i", self.path, scratch, "::/" + card_path)
        shown = subprocess.run(["mshowfat", "-i", self.path, "::/" + card_path], env=self.env, check=True,
                               capture_output=True, text=True).stdout
        # "::/DCIM/IMG_0001.JPG <3-12> <48-52>": one <first-last> per piece of the file.
        runs = []
        for run in re.findall(r"<(\d+)(?:-(\d+))?>", shown):
            runs.append((int(run[0]), int(run[1] or run[0])))
        return runs

    def delete(self, card_path):
        self.run("mdel", "-i", self.path, "::/" + card_path)

    def hint(self, cluster=None):
        """The cluster after which the next file is placed; sets it when given."""
        with open(self.path, "r+b") as f:
            f.seek(self.next_free_at)
            if cluster is not None:
                f.write(cluster.to_bytes(4, "little"))
                return cluster
            return int.from_bytes(f.read(4), "little")


def card(image, corpus_dir, manifest_tsv, seed, mib):
    """A camera card after a long life: photographs and movies, many pictures deleted,
    newer pictures written over deleted ones. Overwrites of three kinds:
      tail-in-header  a newer picture starts at the second cluster of a deleted one whose
                      header segments reach past its first cluster (the newer start lies
                      inside the deleted picture's header, stepped over by length)
      tail-in-scan    a newer picture starts inside a deleted one's scan data and runs on
                      past its end
      middle          a smaller newer picture lands inside a deleted one, whose last
                      clusters survive after it
    The manifest names every picture written, its role, and whether its bytes lie whole
    and contiguous on the finished card (intact: a carver can give it back)."""
    rng = random.Random(int(seed))
    mib = int(mib)
    originals = []
    for path in corpus_pictures(corpus_dir):
        with open(path, "rb") as f:
            pic = f.read()
        if classify(path, pic)[2] == "yes" and pic not in (p for _, p in originals):
            originals.append((path, pic))
    scratch = image + ".file"
    fat = FatCard(image, mib)
    cluster = fat.cluster_bytes
    for folder in ("DCIM", "DCIM/100FENNO", "DCIM/101FENNO", "DCIM/102FENNO", "MISC"):
        fat.run("mmd", "-i", image, "::/" + folder)

    # Every original three times over, in a new order each time; each copy distinct.
    shots = []
    for round_ in range(3):
        order = originals[:]
        rng.shuffle(order)
        for path, pic in order:
            shots.append((path, copy_of(pic, f"fennolux card shot {len(shots) + 1}")))
    pictures = {}  # name -> dict(path, data, card, runs, role)
    shot_at = 0

    def put_picture(folder, role):
        nonlocal shot_at
        path, data = shots[shot_at]
        shot_at += 1
        name = f"IMG_{shot_at:04d}.JPG"
        runs = fat.put(f"{folder}/{name}", data, scratch)
        pictures[name] = dict(path=path, data=data, card=f"{folder}/{name}", runs=runs, role=role)
        return name

    # First shoot: two thirds of the shots, a movie now and then.
    files = []  # (first cluster, last cluster, name or None for a movie, card path)
    movies = 0
    while shot_at < len(shots) * 2 // 3:
        if rng.random() < 0.04:
            movies += 1
            card_path = f"DCIM/100FENNO/MVI_{movies:04d}.MOV"
            runs = fat.put(card_path, rng.randbytes(rng.randrange(2, 12) * 1048576), scratch)
            files.append((runs[0][0], runs[-1][1], None, card_path))
        else:
            name = put_picture("DCIM/100FENNO", "kept")
            runs = pictures[name]["runs"]
            files.append((runs[0][0], runs[-1][1], name, pictures[name]["card"]))
    high_water = fat.hint()

    # Choose what gets deleted and what gets overwritten, in card order. A tail overwrite
    # needs the file after the victim deleted too, so that the newer picture can run on.
    files.sort()
    # (kind, victim, its neighbour (None: a movie), first cluster to overwrite, clusters
    # free from there, clusters of the victim from there)
    victims = []
    taken = set()
    for i, (first, last, name, card_path) in enumerate(files):
        if name is None or name in taken:
            continue
        pic = pictures[name]["data"]
        clusters = last - first + 1
        scan_cluster = -(-header_end(pic) // cluster)  # first cluster holding only scan data
        after = files[i + 1] if i + 1 < len(files) else None
        neighbour_free = after is not None and after[2] not in taken and after[0] == last + 1
        # Each kind the picture's size and place allow is as likely as the others.
        kinds = []
        if header_end(pic) > cluster and clusters >= 3 and neighbour_free:
            kinds.append(("tail-in-header", 1))
        if clusters >= scan_cluster + 2 and neighbour_free:
            kinds.append(("tail-in-scan", rng.randrange(scan_cluster, clusters)))
        if clusters >= scan_cluster + 4:
            kinds.append(("middle", rng.randrange(scan_cluster, clusters - 3)))
        draw = rng.random()
        if kinds and draw < 0.4:
            kind, k = rng.choice(kinds)
        elif draw < 0.65:
            fat.delete(card_path)
            pictures[name]["role"] = "deleted"
            taken.add(name)
            continue
        else:
            continue
        fat.delete(card_path)
        taken.add(name)
        pictures[name]["role"] = "deleted"
        room = clusters - k
        neighbour = None
        if kind != "middle":
            fat.delete(after[3])
            neighbour = after[2]
            if neighbour is not None:
                taken.add(neighbour)
                pictures[neighbour]["role"] = "deleted"
            room += after[1] - after[0] + 1
        victims.append((kind, name, neighbour, first + k, room, clusters - k))

    # Second shoot, into the holes: each overwriting picture placed by the hint.
    for kind, victim, neighbour, at, room, victim_left in victims:
        # The first unused shot that fits: a tail overwrite must reach past the victim's
        # end, a middle one must leave the victim's last cluster standing.
        if kind == "middle":
            def fits(size):
                return size <= (victim_left - 1) * cluster
        else:
            def fits(size):
                return victim_left * cluster < size <= room * cluster
        pick = next((j for j in range(shot_at, len(shots)) if fits(len(shots[j][1]))), None)
        if pick is None:
            continue  # the victim stays merely deleted
        shots[shot_at], shots[pick] = shots[pick], shots[shot_at]
        fat.hint(at - 1)
        name = put_picture("DCIM/101FENNO", "overwriter")
        pictures[name]["victim"] = victim
        pictures[victim]["role"] = "deleted, overwritten"
        if neighbour is not None:
            pictures[neighbour]["role"] = "deleted, start overwritten"

    # Third shoot after the high-water mark: what the camera writes next.
    fat.hint(high_water)
    while shot_at < len(shots):
        put_picture("DCIM/102FENNO", "kept, written last")

    with open(image, "rb") as f:
        card_bytes = f.read()
    def offset(p):
        return fat.cluster_offset(p["runs"][0][0])

    with open(manifest_tsv, "w", encoding="utf-8") as out:
        out.write("name\tsha256\tbytes\toffset\tintact\trole\tcard_path\tpath\n")
        for name, p in pictures.items():
            at = offset(p)
            intact = "yes" if card_bytes[at:at + len(p["data"])] == p["data"] else "no"
            role = p["role"]
            if "victim" in p:
                # Where the newer start really landed in the older picture, from the offsets.
                v = pictures[p["victim"]]
                into = at - offset(v)
                where = ("its header" if into < header_end(v["data"]) else "its scan data") if into < len(v["data"]) else "after it"
                ends = "past its end" if into + len(p["data"]) > len(v["data"]) else "before its end"
                role = f"overwrote {p['victim']}: starts in {where}, ends {ends}"
            out.write(f"{name}\t{hashlib.sha256(p['data']).hexdigest()}\t{len(p['data'])}\t{at}\t{intact}\t"
                      f"{role}\t{p['card']}\t{os.path.relpath(p['path'], corpus_dir)}\n")
    os.remove(scratch)


def main(argv):
    commands = {"scatter": (scatter, 4), "crafted": (crafted, 4), "card": (card, 5)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        sys.exit(__doc__)
    command, _ = commands[argv[1]]
    command(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
