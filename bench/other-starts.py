#!/usr/bin/env python3
# Pictures whose first segment carries no Exif, JFIF or XMP identifier: how many a
# fennolux-cli gives back, and how many files it writes that match nothing planted,
# against another binary on the same card.
#
#   bench/other-starts.py BEFORE_CLI AFTER_CLI [PHOTOS]
#
# Builds bench/work/other-starts/card.img (seeded): random bytes holding, for PHOTOS
# (default 30) corpus photographs that djpeg decodes cleanly, the pictures Debian's tools
# make of them without an identifier (cjpeg then `exiftool -all=`, also with -restart 1 and
# -progressive; `cjpeg -rgb`, which writes Adobe's APP14 first; `jpegtran -copy none` and
# `exiftool -all=` of the original; the cjpeg picture behind a motion-JPEG APP0), a copy of
# the first cut short at 60 % and one with 64 bytes of its scan overwritten (neither should
# give a file), and every corpus photograph as it is. Runs both binaries and prints, per
# kind, how many came back byte-identical, then every file the second wrote that the first
# did not and that matches no planted picture: where it lies (inside which planted picture)
# and whether djpeg decodes it. Needs cjpeg, djpeg, jpegtran (libjpeg-turbo-progs) and
# exiftool (libimage-exiftool-perl).
import bisect, collections, hashlib, os, random, shutil, subprocess, sys

repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
before, after = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 30
corpus = os.environ.get("BENCH_CORPUS", os.path.join(repo, "..", "shared", "corpus"))
work = os.path.join(os.environ.get("BENCH_WORK", os.path.join(repo, "bench", "work")), "other-starts")
os.makedirs(work, exist_ok=True)
rnd = random.Random(77)


def run(cmd, data=None):
    done = subprocess.run(cmd, input=data, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def decodes(data):
    rc, _, err = run(["djpeg", "-outfile", "/dev/null"], data)
    return rc == 0 and not err


def stripped(data):
    path = os.path.join(work, "strip.jpg")
    open(path, "wb").write(data)
    run(["exiftool", "-q", "-overwrite_original", "-all=", path])
    return open(path, "rb").read()


rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(corpus, "CORPUS.tsv"))][1:]
rows = [row for row in rows if os.path.isfile(os.path.join(corpus, row[0]))]
sources = []
for row in rows:
    data = open(os.path.join(corpus, row[0]), "rb").read()
    if 20_000 < len(data) < 3_000_000 and decodes(data):
        sources.append(data)
rnd.shuffle(sources)
planted = []
for original in sources[:count]:
    rc, ppm, _ = run(["djpeg", "-scale", "1/2"], original)
    if rc != 0:
        continue
    plain = stripped(run(["cjpeg", "-quality", "85"], ppm)[1])
    made = {
        "cjpeg, exiftool -all=": plain,
        "cjpeg -restart 1, exiftool -all=": stripped(run(["cjpeg", "-restart", "1", "-quality", "85"], ppm)[1]),
        "cjpeg -progressive, exiftool -all=": stripped(run(["cjpeg", "-progressive"], ppm)[1]),
        "cjpeg -rgb (Adobe APP14 first)": run(["cjpeg", "-rgb"], ppm)[1],
        "jpegtran -copy none of the original": run(["jpegtran", "-copy", "none"], original)[1],
        "exiftool -all= of the original": stripped(original),
        "motion-JPEG APP0 before cjpeg's tables": plain[:2] + b"\xff\xe0\x00\x0aAVI1\x00\x00\x00\x00" + plain[2:],
    }
    for kind, data in made.items():
        if data[:2] == b"\xff\xd8" and data[6:11] != b"JFIF\x00":
            planted.append((kind + " [" + data[2:4].hex() + "]", data))
    planted.append(("broken: cut short at 60 %", plain[: len(plain) * 6 // 10]))
    damaged = bytearray(plain)
    damaged[len(plain) // 2: len(plain) // 2 + 64] = rnd.randbytes(64)
    planted.append(("broken: 64 scan bytes overwritten", bytes(damaged)))
for row in rows:
    planted.append(("corpus as it is [" + row[2][4:] + "]", open(os.path.join(corpus, row[0]), "rb").read()))
rnd.shuffle(planted)

card = os.path.join(work, "card.img")
places = []
with open(card, "wb") as out:
    at = 0
    for kind, data in planted:
        gap = rnd.randrange(1, 64) * 512 + (rnd.randrange(1, 511) if rnd.random() < 0.3 else 0)
        out.write(rnd.randbytes(gap))
        at += gap
        places.append((at, len(data), hashlib.sha256(data).hexdigest(), kind))
        out.write(data)
        at += len(data)
    out.write(rnd.randbytes(1 << 20))
places.sort()
kind_of = {sha: kind for _, _, sha, kind in places}
starts = [p[0] for p in places]
image = open(card, "rb").read()


def recover(cli, name):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run([cli, "recover", card, "--output", folder], capture_output=True)
    files = {}
    for f in sorted(os.listdir(folder)):
        if f.endswith(".jpg"):
            data = open(os.path.join(folder, f), "rb").read()
            files[hashlib.sha256(data).hexdigest()] = (os.path.join(folder, f), data)
    return files


first, second = recover(before, "before"), recover(after, "after")
print("card: %d MiB, %d pictures planted" % (len(image) >> 20, len(planted)))
print("files written: before %d, after %d; before's files all among after's: %s" %
      (len(first), len(second), all(sha in second for sha in first)))
planted_count = collections.Counter(kind for _, _, _, kind in places)
back = [collections.Counter(kind_of[s] for s in files if s in kind_of) for files in (first, second)]
print("\n| planted kind | planted | back before | back after |\n|---|---:|---:|---:|")
for kind in sorted(planted_count):
    print("| %s | %d | %d | %d |" % (kind, planted_count[kind], back[0][kind], back[1][kind]))
extra = [sha for sha in second if sha not in first]
unmatched = [sha for sha in extra if sha not in kind_of]
print("\nfiles only after: %d, of them planted pictures: %d, matching nothing planted: %d" %
      (len(extra), len(extra) - len(unmatched), len(unmatched)))
where = collections.Counter()
for sha in unmatched:
    path, data = second[sha]
    at = image.find(data[2:]) - 2
    i = bisect.bisect_right(starts, at) - 1
    host = places[i] if i >= 0 and places[i][0] <= at < places[i][0] + places[i][1] else None
    place = "inside a planted " + host[3] + (" (itself back)" if host[2] in second else " (not back)") if host else "in the noise"
    where[(place, "djpeg decodes it" if decodes(data) else "djpeg fails")] += 1
for (place, verdict), n in sorted(where.items()):
    print("- %d %s, %s" % (n, place, verdict))
