#!/usr/bin/python3
"""Trains the two built-in forest models from the rows in data/training/.

    tools/train_models.py prepare DATA_DIR [--work DIR] [--build DIR]
        rebuild data/training/ from the public data sets and from real
        benign files that anyone can fetch again
    tools/train_models.py train
        write data/exe-model.json and data/pdf-model.json and print the
        figures of the held-out rows
    tools/train_models.py verdicts [--work DIR] [--build DIR]
        run the built program over the LibreOffice exports of prepare and
        count their verdicts

prepare and verdicts need a build of the project (--build, default build/)
for the row tool sorvane_model_row and the program; their downloads and
generated files go to --work (default build-training/). prepare needs
apt-get and dpkg-deb, LibreOffice (Writer, Calc and Impress) and qpdf; train needs Debian's python3-sklearn and python3-numpy. The outputs of
prepare and train are committed; the build only enciphers the two models.

prepare writes one row per file in the form the engine feeds its models,
each with its label, its set, its source and its group (rows of one group
are held out or trained on together):

- exe-rows.csv: the nine header fields of the executable feature row, then
  the label, 1 malware and 0 benign. The public rows come from the ClaMP
  PE-header table (pe-header-features.csv), turned into the texts that the
  feature extraction writes (fields 4 to 9 are 0 unless the optional header
  is 224 or 240 bytes; 5, 6, 8 and 9 are 0 unless it is 224; a 64-bit
  ImageBase of 0x140000000 or more becomes 0x180000000 and its Subsystem 2).
  The Debian rows are those that sorvane_model_row prints for the PE files of
  the packages in debian-packages.txt, kept when the model step scores them;
  each file is its own group.
- pdf-rows.csv: the counts of endobj, stream, xref, trailer, /Page, /JS,
  /JavaScript and /OpenAction, then the label, 0 malicious and 1 benign (the
  PDF model's class of interest is "0"). The public rows come from the
  CIC-Evasive-PDFMal2022 keyword table (pdf-keyword-features.csv): a count
  written N(M) had M of its N names hex-escaped, which the engine's keyword
  counter does not decode, so it reads N - M; rows whose counts could not be
  taken or that carry no class are left out. The benign rows of the set
  "debian" are the PDFs of the documentation packages, those of the set
  "libreoffice" LibreOffice exports of small documents that prepare writes
  from the packages' copyright and changelog texts; each is its own group,
  and its qpdf rewrites (object streams, linearised, both) join its group.
  All these rows are printed by sorvane_model_row.

train removes identical rows (same values and label; the public one stays,
else one of a group that is trained on), then splits: the public rows keep a held-out fifth (stratified, fixed seed),
and the groups of the other sets are held out by half (by a digest of the
group's name), so no held-out row was seen in training. It trains 100 trees
on the rest, checks that the written JSON votes exactly as the fitted forest
does on the held-out rows, writes the forests in the engine's JSON form and
prints the figures by the engine's levels, beside those of the former setup
trained on the same rows. The executable model is trained
on one column per (field, text) pair and each split is written back as a
node whose Value is the text and whose Left is the equal side, since the
engine compares text row values only for equality. The PDF model splits on
numeric thresholds of the ten-value row (the eight counts, then 0 and 8).
Every leaf holds whole counts of both labels (its bootstrap samples times
their whole weights), totalling more than 0. A second run gives the same
JSON.
"""

import concurrent.futures
import csv
import gzip
import hashlib
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TRAINING = ROOT / "data" / "training"
EXE_ROWS = TRAINING / "exe-rows.csv"
PDF_ROWS = TRAINING / "pdf-rows.csv"
PACKAGES = TRAINING / "debian-packages.txt"
EXE_MODEL = ROOT / "data" / "exe-model.json"
PDF_MODEL = ROOT / "data" / "pdf-model.json"
DEFAULT_WORK = ROOT / "build-training"
DEFAULT_BUILD = ROOT / "build"

SEED = 20240611
TREES = 100  # the engine reads the vote's sum as a percentage
HELD_OUT = 0.2

# Small trees keep each model well under a megabyte (the build enciphers and
# embeds them). Leaves of five or more rows keep a PDF's vote from resting on
# a few files' counts.
EXE_FOREST = dict(max_depth=12, min_samples_leaf=2, max_features="sqrt")
PDF_FOREST = dict(max_depth=10, min_samples_leaf=5, max_features="sqrt")
# Whole weights keep the leaf counts whole. A malicious PDF weighs as three
# benign ones: from level 3 on the verdict takes the model's word, and the
# benign files whose counts resemble malicious ones are few.
PDF_CLASS_WEIGHT = {0: 3, 1: 1}
EXE_CLASS_WEIGHT = {0: 1, 1: 1}
# The Debian and LibreOffice rows are few beside the public ones (and a row
# that many of their files share is kept once); each weighs as several so
# that the trees learn what they show.
EXE_OTHER_WEIGHT = 4
PDF_OTHER_WEIGHT = 8
# The former setup, trained on the public rows alone without weights, for
# the comparison that train prints.
FORMER_EXE_FOREST = dict(max_depth=10, min_samples_leaf=2, max_features="sqrt")
FORMER_PDF_FOREST = dict(max_depth=12, min_samples_leaf=3, max_features="sqrt")
# A (field, text) pair seen fewer times than this gets no column: an
# equality split on it could only fit single files.
EXE_MIN_VALUE_COUNT = 3

EXE_FIELDS = ["Machine", "SizeOfOptionalHeader", "Characteristics", "ImageBase",
              "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "Subsystem",
              "DllCharacteristics", "SizeOfStackReserve"]
PDF_COUNTS = [("endobj", "endobj"), ("stream", "stream"), ("xref", "xref"), ("trailer", "trailer"),
              ("pageno", "/Page"), ("JS", "/JS"), ("Javascript", "/JavaScript"),
              ("OpenAction", "/OpenAction")]
PDF_ROW_TAIL = [0, 8]  # the engine appends these two to the eight counts
TAIL_COLUMNS = ["label", "set", "source", "group"]

HIGH_IMAGE_BASE = 0x140000000
REWRITTEN_IMAGE_BASE = 0x180000000
AMD64 = "34404"

# The engine's level bands (each holds its upper bound); p of 0 or less
# keeps the class's own level, 1 for executables and 0 for PDFs.
BANDS = [(95, 6), (75, 5), (55, 4), (35, 3), (15, 2), (0, 1)]

# qpdf rewrites of every PDF of the Debian and LibreOffice sets.
REWRITES = [("qpdf-objstm", ["--object-streams=generate"]),
            ("qpdf-linear", ["--linearize"]),
            ("qpdf-objstm-linear", ["--object-streams=generate", "--linearize"])]
ROW_TOOL_BATCH = 100
VERDICTS_HIGH = ("suspicious high", "malicious", "malicious critical")


def fail(message):
    sys.exit("train_models: " + message)


def level_of(p, start):
    for above, level in BANDS:
        if p > above:
            return level
    return start


# ---- prepare ----

def signed64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >= 1 << 63 else v


def exe_row(r):
    """The nine header fields as the feature extraction writes them."""
    machine = int(r["Machine"])
    size = int(r["SizeOfOptionalHeader"])
    characteristics = int(r["Characteristics"])
    image_base = major = minor = subsystem = dll = stack = 0
    if size == 224:
        image_base = int(r["ImageBase"]) & 0xFFFFFFFF
        major = int(r["MajorOperatingSystemVersion"])
        minor = int(r["MinorOperatingSystemVersion"])
        subsystem = int(r["Subsystem"])
        dll = int(r["DllCharacteristics"])
        stack = int(r["SizeOfStackReserve"]) & 0xFFFFFFFF
    else:
        if size == 240:
            image_base = signed64(int(r["ImageBase"]))
            subsystem = int(r["Subsystem"])
        if image_base >= HIGH_IMAGE_BASE:
            image_base = REWRITTEN_IMAGE_BASE
            subsystem = 2
    return [str(v) for v in (machine, size, characteristics, image_base, major, minor, subsystem, dll, stack)]


def pdf_count(cell):
    m = re.fullmatch(r"(\d+)(?:\((\d+)\))?", cell.strip())
    if not m:
        return None
    return int(m.group(1)) - int(m.group(2) or 0)


def public_rows(data_dir):
    with open(data_dir / "pe-header-features.csv", newline="") as f:
        pe = list(csv.DictReader(f))
    exe = []
    for n, r in enumerate(pe, 1):
        if r["class"] not in ("0", "1"):
            fail("unexpected class " + r["class"])
        exe.append(exe_row(r) + [r["class"], "public", f"pe-header-features.csv:{n}", ""])

    with open(data_dir / "pdf-keyword-features.csv", newline="") as f:
        pdf_table = list(csv.DictReader(f))
    pdf = []
    for n, r in enumerate(pdf_table, 1):
        label = {"Malicious": "0", "Benign": "1"}.get(r["Class"])
        counts = [pdf_count(r[column]) for column, _ in PDF_COUNTS]
        if label is None or any(c is None or c < 0 for c in counts):
            continue
        pdf.append([str(c) for c in counts] + [label, "public", f"pdf-keyword-features.csv:{n}", ""])
    print(f"public rows: {len(exe)} executables, {len(pdf)} PDFs of {len(pdf_table)}")
    return exe, pdf


def read_packages():
    packages = []
    for line in PACKAGES.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) not in (2, 3):
            fail("debian-packages.txt: name, version and an optional SHA-256 per line")
        packages.append((line[0], line[1], line[2] if len(line) == 3 else None))
    return packages


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch(work):
    """Downloads and unpacks the pinned packages; returns {name: folder}."""
    debs = work / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    folders = {}
    for name, version, digest in read_packages():
        pattern = f"{name}_{version.replace(':', '%3a')}_*.deb"
        found = sorted(debs.glob(pattern))
        if not found:
            subprocess.run(["apt-get", "download", "-q", f"{name}={version}"], cwd=debs, check=True)
            found = sorted(debs.glob(pattern))
        if len(found) != 1:
            fail(f"{name} {version}: expected one .deb, found {len(found)}")
        actual = sha256_of(found[0])
        if digest is None:
            print(f"{name} {version} {actual}  (add the digest to debian-packages.txt)")
        elif digest != actual:
            fail(f"{found[0].name}: SHA-256 {actual}, the list says {digest}")
        folder = work / "unpacked" / name
        if not folder.is_dir():
            tmp = folder.with_name(name + ".tmp")
            tmp.parent.mkdir(parents=True, exist_ok=True)
            shutil.rmtree(tmp, ignore_errors=True)
            subprocess.run(["dpkg-deb", "-x", str(found[0]), str(tmp)], check=True)
            tmp.rename(folder)
        folders[name] = folder
    return folders


def row_tool(build):
    tool = build / "tools" / "sorvane_model_row"
    if not os.access(tool, os.X_OK):
        fail(f"{tool}: build the project first (target sorvane_model_row)")
    return tool


def model_rows(tool, paths):
    """{path: (kind, scored, values)} for the files the model step covers."""
    paths = [str(p) for p in paths]
    batches = [paths[k:k + ROW_TOOL_BATCH] for k in range(0, len(paths), ROW_TOOL_BATCH)]

    def run(batch):
        out = subprocess.run([str(tool)] + batch, check=True, stdout=subprocess.PIPE).stdout
        return out.decode("utf-8", "surrogateescape")

    rows = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for text in pool.map(run, batches):
            for line in text.splitlines():
                if not line.startswith("row\t"):
                    continue
                _, kind, scored, values, path = line.split("\t", 4)
                rows[path] = (kind, scored == "1", values.split("|"))
    return rows


def regular_files(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and not p.is_symlink())


def corpus(folders):
    """Paragraphs of the packages' copyright and changelog texts, in a fixed
    order: the text of the LibreOffice documents."""
    paragraphs = []
    for name in sorted(folders):
        for path in regular_files(folders[name] / "usr" / "share" / "doc"):
            if path.name == "copyright":
                text = path.read_text(errors="replace")
            elif path.name == "changelog.Debian.gz":
                text = gzip.decompress(path.read_bytes()).decode("utf-8", "replace")
            else:
                continue
            for block in re.split(r"\n\s*\n", text):
                block = " ".join(block.split())
                if len(block) > 20:
                    paragraphs.append(block)
    if len(paragraphs) < 50:
        fail("too little text in the packages for the LibreOffice documents")
    return paragraphs


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def writer_html(rng, paragraphs, k):
    count = [1, 2, 3, 5, 8, 12, 20, 40, 80, 2][k % 10]
    parts = ["<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Note %d</title></head><body>" % k]
    if k % 2 == 0:
        parts.append(f"<h1>{escape(rng.choice(paragraphs)[:60])}</h1>")
    for n in range(count):
        text = escape(rng.choice(paragraphs))
        if k % 3 == 1 and n % 4 == 0:
            text = f"<b>{text[:40]}</b> {text[40:]}"
        if k % 5 == 2 and n < 3:
            text += f' See <a href="https://www.debian.org/doc/{k}/{n}">the documentation</a>.'
        parts.append(f"<p>{text}</p>")
        if k % 4 == 3 and n == 0:
            parts.append("<ul>" + "".join(f"<li>{escape(rng.choice(paragraphs)[:50])}</li>" for _ in range(4)) + "</ul>")
    if k % 4 == 1:
        cells = lambda: "".join(f"<td>{rng.randint(0, 9999)}</td>" for _ in range(4))
        parts.append("<table border=\"1\">" + "".join(f"<tr>{cells()}</tr>" for _ in range(3 + k % 7)) + "</table>")
    parts.append("</body></html>\n")
    return "".join(parts)


def calc_csv(rng, paragraphs, k):
    rows = [3, 8, 20, 50, 120, 300][k % 6]
    cols = [2, 4, 7, 12][k % 4]
    words = " ".join(paragraphs[k * 7 % len(paragraphs)].split()[:40]).split() or ["item"]
    lines = [",".join(f"Column {c + 1}" for c in range(cols))]
    for r in range(rows):
        cells = [words[(r + c) % len(words)].replace(",", "") if c == 0 else str(rng.randint(-5000, 50000))
                 for c in range(cols)]
        lines.append(",".join(cells))
    return "\n".join(lines) + "\n"


IMPRESS_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">\n'
    '<office:body><office:presentation>\n')


def impress_fodp(rng, paragraphs, k):
    slides = 1 + k % 6
    parts = [IMPRESS_HEAD]
    for s in range(slides):
        parts.append(f'<draw:page draw:name="page{s + 1}">')
        parts.append('<draw:frame svg:x="2cm" svg:y="1.5cm" svg:width="24cm" svg:height="3cm"><draw:text-box>'
                     f'<text:p>{escape(rng.choice(paragraphs)[:50])}</text:p></draw:text-box></draw:frame>')
        bullets = "".join(f"<text:p>{escape(rng.choice(paragraphs)[:90])}</text:p>" for _ in range(1 + (k + s) % 5))
        parts.append('<draw:frame svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="12cm">'
                     f'<draw:text-box>{bullets}</draw:text-box></draw:frame>')
        if (k + s) % 3 == 0:
            parts.append('<draw:rect svg:x="20cm" svg:y="14cm" svg:width="5cm" svg:height="3cm"/>')
        if (k + s) % 4 == 1:
            parts.append('<draw:ellipse svg:x="3cm" svg:y="14cm" svg:width="4cm" svg:height="3cm"/>')
        parts.append("</draw:page>\n")
    parts.append("</office:presentation></office:body></office:document>\n")
    return "".join(parts)


# Documents per kind: (file suffix, maker, count).
LIBREOFFICE_DOCUMENTS = [("html", writer_html, 22), ("txt", None, 8), ("csv", calc_csv, 16),
                         ("fodp", impress_fodp, 18)]


def libreoffice_exports(work, paragraphs):
    """Writes the small documents and exports them to PDF; returns the PDFs."""
    folder = work / "libreoffice"
    shutil.rmtree(folder, ignore_errors=True)
    sources, pdfs = folder / "documents", folder / "pdf"
    sources.mkdir(parents=True)
    pdfs.mkdir()
    rng = random.Random(SEED)
    written = []
    for suffix, maker, count in LIBREOFFICE_DOCUMENTS:
        for k in range(count):
            path = sources / f"{suffix}-{k + 1:02d}.{suffix}"
            if maker is None:
                lines = [rng.choice(paragraphs) for _ in range([1, 4, 15, 60][k % 4])]
                path.write_text("\n\n".join(lines) + "\n")
            else:
                path.write_text(maker(rng, paragraphs, k))
            written.append(path)
    soffice = shutil.which("soffice") or fail("LibreOffice (soffice) is not installed")
    profile = (work / "libreoffice-profile").resolve().as_uri()
    subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", str(pdfs)] + [str(p) for p in written],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    exports = [pdfs / (p.stem + ".pdf") for p in written]
    missing = [p.name for p in exports if not p.is_file()]
    if missing:
        fail("LibreOffice did not export " + ", ".join(missing))
    return exports


def rewrite(work, originals):
    """qpdf rewrites of each PDF: {original: [(kind, rewritten path)]}."""
    if shutil.which("qpdf") is None:
        fail("qpdf is not installed")
    folder = work / "qpdf"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()

    def one(args):
        n, original = args
        made = []
        for kind, options in REWRITES:
            out = folder / f"{n:05d}-{kind}.pdf"
            # Exit status 3 is a rewrite with warnings; 2 is no rewrite.
            r = subprocess.run(["qpdf", "--deterministic-id"] + options + [str(original), str(out)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode in (0, 3) and out.is_file():
                made.append((kind, out))
        return original, made

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return dict(pool.map(one, enumerate(originals)))


def prepare(data_dir, work, build):
    data_dir, work = pathlib.Path(data_dir), pathlib.Path(work).resolve()
    tool = row_tool(pathlib.Path(build).resolve())
    TRAINING.mkdir(parents=True, exist_ok=True)
    exe, pdf = public_rows(data_dir)

    folders = fetch(work)
    files, source_of = [], {}
    for name in sorted(folders):
        for path in regular_files(folders[name]):
            files.append(path)
            source_of[str(path)] = f"{name}/{path.relative_to(folders[name])}"
    rows = model_rows(tool, files)

    debian_exe, debian_pdfs = [], []
    for path in files:
        kind, scored, values = rows.get(str(path), (None, False, []))
        if kind == "exe" and scored:
            source = source_of[str(path)]
            debian_exe.append(values[:9] + ["0", "debian", source, source])
        elif kind == "pdf":
            debian_pdfs.append(path)

    exports = libreoffice_exports(work, corpus(folders))
    for path in exports:
        source_of[str(path)] = f"libreoffice/{path.name}"
    rewrites = rewrite(work, debian_pdfs + exports)
    extra = [p for made in rewrites.values() for _, p in made]
    rows.update(model_rows(tool, exports + extra))

    other_pdf = []
    for original in debian_pdfs + exports:
        source = source_of[str(original)]
        data_set = "libreoffice" if original in exports else "debian"
        for kind, path in [("", original)] + rewrites[original]:
            entry = rows.get(str(path))
            if entry is None or entry[0] != "pdf":
                continue
            counts = entry[2][:8]
            other_pdf.append(counts + ["1", data_set, f"{kind}:{source}" if kind else source, source])

    write_rows(EXE_ROWS, EXE_FIELDS, exe + sorted(debian_exe, key=lambda r: r[-2]))
    write_rows(PDF_ROWS, [name for _, name in PDF_COUNTS], pdf + sorted(other_pdf, key=lambda r: r[-2]))
    wide = sum(r[0] == AMD64 for r in debian_exe)
    print(f"Debian rows: {len(debian_exe)} executables ({wide} 64-bit), {len(debian_pdfs)} PDFs, "
          f"{len(exports)} LibreOffice exports, {len(extra)} qpdf rewrites")


def write_rows(path, columns, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(columns + TAIL_COLUMNS)
        w.writerows(rows)


# ---- train ----

class Row:
    def __init__(self, values, label, data_set, source, group):
        self.values, self.label, self.set, self.source, self.group = values, label, data_set, source, group


def read_rows(path, columns):
    with open(path, newline="") as f:
        table = list(csv.reader(f))
    if table[0] != columns + TAIL_COLUMNS:
        fail(f"{path.name} has other columns")
    n = len(columns)
    return [Row(tuple(r[:n]), int(r[n]), r[n + 1], r[n + 2], r[n + 3]) for r in table[1:]]


def deduplicate(rows):
    """The rows without repeats of the same values and label. Of identical
    rows the public one stays, else one of a group that is trained on: a
    row that training sees is no held-out row."""
    order = sorted(rows, key=lambda r: r.set != "public" and held_out_group(r.group))
    seen, kept = set(), []
    for r in order:
        key = (r.values, r.label)
        if key not in seen:
            seen.add(key)
            kept.append(r)
    return kept


def held_out_group(group):
    digest = hashlib.sha256(f"{SEED}:{group}".encode()).digest()
    return digest[0] % 2 == 0


def split(rows):
    """(training rows, held-out rows): a stratified fifth of the public rows
    and half of the other groups are held out."""
    from sklearn.model_selection import train_test_split

    public = [r for r in rows if r.set == "public"]
    train_index, test_index = train_test_split(list(range(len(public))), test_size=HELD_OUT,
                                               random_state=SEED, stratify=[r.label for r in public])
    train = [public[i] for i in sorted(train_index)]
    test = [public[i] for i in sorted(test_index)]
    for r in rows:
        if r.set != "public":
            (test if held_out_group(r.group) else train).append(r)
    return train, test


def leaf(tree, node):
    counts = tree.value[node][0]
    labels = {}
    for label, c in zip(("0", "1"), counts):
        if abs(c - round(c)) > 1e-9:
            fail(f"leaf count {c} is not whole")
        labels[label] = int(round(c))
    if sum(labels.values()) <= 0:
        fail("a leaf without samples")
    return {"Labels": labels}


def export(estimator, split_of):
    """The engine's JSON tree of one fitted tree. split_of(feature, threshold)
    gives (ColumnNo, Value, equal_is_right): with equal_is_right the sklearn
    right child (feature > threshold) is the side where the engine's test
    holds, so it becomes Left."""
    tree = estimator.tree_

    def node(i):
        if tree.children_left[i] == -1:
            return leaf(tree, i)
        column, value, swap = split_of(int(tree.feature[i]), float(tree.threshold[i]))
        low, high = node(int(tree.children_left[i])), node(int(tree.children_right[i]))
        left, right = (high, low) if swap else (low, high)
        return {"ColumnNo": column, "Value": value, "Left": left, "Right": right}

    return {"Root": node(0)}


def walk(root, row):
    """The engine's walk, to check the export against the fitted forest."""
    n = root
    while "Labels" not in n:
        v = row[n["ColumnNo"]]
        holds = (v <= n["Value"]) if isinstance(v, (int, float)) else (v == n["Value"])
        n = n["Left"] if holds else n["Right"]
    return n["Labels"]


def class_sum(forest, row, label):
    total = 0.0
    for t in forest["Trees"]:
        labels = walk(t["Root"], row)
        total += labels[label] / sum(labels.values())
    return total


def fit(rows, x_of, params, class_weight, other_weight):
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier

    x = np.asarray([x_of(r) for r in rows], dtype=np.float64)
    y = np.asarray([r.label for r in rows], dtype=np.int64)
    w = np.asarray([class_weight[r.label] * (1 if r.set == "public" else other_weight) for r in rows],
                   dtype=np.float64)
    model = RandomForestClassifier(n_estimators=TREES, random_state=SEED, n_jobs=1, **params)
    model.fit(x, y, sample_weight=w)
    if list(model.classes_) != [0, 1]:
        fail("labels must be 0 and 1")
    return model


def percentages(forest, model, rows, x_of, engine_row, label):
    """The engine's p of each row, checked against the fitted forest."""
    import numpy as np

    proba = model.predict_proba(np.asarray([x_of(r) for r in rows], dtype=np.float64))
    out = []
    for r, pr in zip(rows, proba):
        p = class_sum(forest, engine_row(r), label)
        if abs(p - 100.0 * pr[int(label)]) > 1e-6:
            fail(f"exported forest disagrees with the fitted one on {r.source}")
        out.append(p)
    return out


def exported(model, split_of):
    return {"Trees": [export(e, split_of) for e in model.estimators_]}


def train_exe(former=False):
    """The executable forest, its training row count, the held-out rows and
    their percentages; former trains the former setup for comparison."""
    rows = deduplicate(read_rows(EXE_ROWS, EXE_FIELDS))
    # Columns from the pairs that occur often enough in the whole set: the
    # held-out part then sees the same columns as the training part.
    counts = {}
    for r in rows:
        for k, v in enumerate(r.values):
            counts[(k, v)] = counts.get((k, v), 0) + 1
    columns = sorted((kv for kv, n in counts.items() if n >= EXE_MIN_VALUE_COUNT),
                     key=lambda kv: (kv[0], int(kv[1])))

    def x_of(r):
        return [1.0 if r.values[k] == v else 0.0 for k, v in columns]

    train, test = split(rows)
    if former:
        model = fit([r for r in train if r.set == "public"], x_of, FORMER_EXE_FOREST, {0: 1, 1: 1}, 1)
    else:
        model = fit(train, x_of, EXE_FOREST, EXE_CLASS_WEIGHT, EXE_OTHER_WEIGHT)

    def split_of(feature, threshold):
        if not 0.0 < threshold < 1.0:
            fail("a split on a 0/1 column must lie between 0 and 1")
        k, v = columns[feature]
        return k, v, True

    forest = exported(model, split_of)
    return forest, len(train), test, percentages(forest, model, test, x_of, lambda r: list(r.values), "1")


def train_pdf(former=False):
    """As train_exe, for the PDF forest."""
    rows = deduplicate(read_rows(PDF_ROWS, [name for _, name in PDF_COUNTS]))

    def x_of(r):
        return [int(v) for v in r.values] + PDF_ROW_TAIL

    train, test = split(rows)
    if former:
        model = fit([r for r in train if r.set == "public"], x_of, FORMER_PDF_FOREST, {0: 1, 1: 1}, 1)
    else:
        model = fit(train, x_of, PDF_FOREST, PDF_CLASS_WEIGHT, PDF_OTHER_WEIGHT)

    def split_of(feature, threshold):
        return feature, threshold, False

    forest = exported(model, split_of)
    return forest, len(train), test, percentages(forest, model, test, x_of, x_of, "0")


def write(path, forest):
    with open(path, "w") as f:
        json.dump(forest, f, separators=(",", ":"))
        f.write("\n")


def share(hits, total):
    return f"{100.0 * hits / total:.1f} % ({hits} of {total})" if total else "none"


def figures(exe_test, exe_p, pdf_test, pdf_p):
    """The held-out figures by the engine's levels, in table order."""
    pdf = [(r, p, level_of(p, 0)) for r, p in zip(pdf_test, pdf_p)]
    exe = [(r, p, level_of(p, 1)) for r, p in zip(exe_test, exe_p)]
    malicious = [x for x in pdf if x[0].set == "public" and x[0].label == 0]
    benign_public = [x for x in pdf if x[0].set == "public" and x[0].label == 1]
    benign_other = [x for x in pdf if x[0].set != "public"]
    exports = [x for x in pdf if x[0].set == "libreoffice" and x[0].source == x[0].group]
    rewrites = [x for x in benign_other if x[0].source != x[0].group]
    documents = [x for x in benign_other if x[0].set == "debian" and x[0].source == x[0].group]
    exe_public = [x for x in exe if x[0].set == "public"]
    # sklearn's vote: class "1" when its share is above one half.
    right = sum((p > 50) == (r.label == 1) for r, p, _ in exe_public)
    exe_debian = [x for x in exe if x[0].set == "debian"]
    wide = [p for r, p, _ in exe if r.label == 0 and r.values[0] == AMD64]

    def at_least(xs, level):
        return share(sum(x[2] >= level for x in xs), len(xs))

    mean = f"{sum(wide) / len(wide):.1f} ({len(wide)} rows)" if wide else "none"
    return [
        ("malicious public PDFs reaching level 3 or more", at_least(malicious, 3), ">= 97 %"),
        ("benign public PDFs at level 4 or more", at_least(benign_public, 4), "<= 1 %"),
        ("Debian PDFs (documentation, LibreOffice exports, qpdf rewrites) at model level 4 or more",
         at_least(benign_other, 4), "<= 3 %"),
        ("- documentation PDFs of the Debian packages", at_least(documents, 4), ""),
        ("- LibreOffice exports", at_least(exports, 4), ""),
        ("- qpdf rewrites", at_least(rewrites, 4), ""),
        ("executable accuracy, public rows", share(right, len(exe_public)), "no lower than the former setup"),
        ("benign Debian executables below level 3", share(sum(x[2] < 3 for x in exe_debian), len(exe_debian)), ""),
        ("benign 64-bit executables: mean percentage", mean, "<= 10"),
    ]


def every_file(exe_forest, pdf_forest):
    """Figures over every Debian and LibreOffice file, trained on or not
    (identical rows counted once per file): what a user of such files sees."""
    pdf = [r for r in read_rows(PDF_ROWS, [name for _, name in PDF_COUNTS]) if r.set != "public"]
    exe = [r for r in read_rows(EXE_ROWS, EXE_FIELDS) if r.set != "public"]

    def levels(rows):
        return [level_of(class_sum(pdf_forest, [int(v) for v in r.values] + PDF_ROW_TAIL, "0"), 0) for r in rows]

    def at_least(rows, level):
        return share(sum(v >= level for v in levels(rows)), len(rows))

    wide = [class_sum(exe_forest, list(r.values), "1") for r in exe if r.values[0] == AMD64]
    return [
        ("every Debian documentation PDF at model level 4 or more",
         at_least([r for r in pdf if r.set == "debian" and r.source == r.group], 4), ""),
        ("every LibreOffice export at model level 4 or more",
         at_least([r for r in pdf if r.set == "libreoffice" and r.source == r.group], 4), ""),
        ("every qpdf rewrite at model level 4 or more", at_least([r for r in pdf if r.source != r.group], 4), ""),
        ("every Debian 64-bit executable: mean percentage", f"{sum(wide) / len(wide):.1f} ({len(wide)} files)", ""),
    ]


def train():
    exe, exe_trained, exe_test, exe_p = train_exe()
    pdf, pdf_trained, pdf_test, pdf_p = train_pdf()
    write(EXE_MODEL, exe)
    write(PDF_MODEL, pdf)
    print(f"executable model: {exe_trained} training rows, {len(exe_test)} held-out rows")
    print(f"PDF model: {pdf_trained} training rows, {len(pdf_test)} held-out rows")
    now = figures(exe_test, exe_p, pdf_test, pdf_p)
    former_exe, _, former_exe_test, former_exe_p = train_exe(former=True)
    former_pdf, _, former_pdf_test, former_pdf_p = train_pdf(former=True)
    former = figures(former_exe_test, former_exe_p, former_pdf_test, former_pdf_p)
    now += every_file(exe, pdf)
    former += every_file(former_exe, former_pdf)
    print("| held-out rows (identical rows removed) | these models | former setup | goal |")
    print("|---|---|---|---|")
    for (name, value, goal), (_, before, _) in zip(now, former):
        print(f"| {name} | {value} | {before} | {goal} |")


# ---- verdicts ----

def verdicts(work, build):
    """Runs the built program over the LibreOffice exports and counts the
    verdicts that the report rows give, for all exports and for the held-out
    ones."""
    program = pathlib.Path(build).resolve() / "sorvane"
    exports = pathlib.Path(work).resolve() / "libreoffice" / "pdf"
    if not os.access(program, os.X_OK) or not exports.is_dir():
        fail("needs a build (--build) and the LibreOffice exports of prepare (--work)")
    held_out = {r.source for r in read_rows(PDF_ROWS, [name for _, name in PDF_COUNTS])
                if r.set == "libreoffice" and r.source == r.group and held_out_group(r.group)}
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([str(program), "-i", str(exports), "-L", "1", "-o", out], check=True,
                       stdout=subprocess.DEVNULL)
        with open(pathlib.Path(out) / "vm_Report_sorvane_All.csv", newline="") as f:
            rows = list(csv.DictReader(f, delimiter="\t"))
    tally = {"all": [0, 0], "held-out": [0, 0]}
    words = {}
    for r in rows:
        word = r["Result"].strip('"').strip()
        words[word] = words.get(word, 0) + 1
        high = word in VERDICTS_HIGH
        keys = ["all"] + (["held-out"] if "libreoffice/" + r["File_Name"] in held_out else [])
        for key in keys:
            tally[key][0] += high
            tally[key][1] += 1
    print("verdicts: " + ", ".join(f"{w or '(none)'} {n}" for w, n in sorted(words.items())))
    for key, (high, total) in tally.items():
        print(f"LibreOffice exports ({key}) ending suspicious high or worse: {high} of {total}")


def options(args, names):
    values = {}
    while args:
        if len(args) < 2 or args[0] not in names:
            fail("unknown option " + args[0])
        values[args[0]] = args[1]
        args = args[2:]
    return values


def main(argv):
    if len(argv) >= 3 and argv[1] == "prepare":
        o = options(argv[3:], ("--work", "--build"))
        prepare(argv[2], o.get("--work", DEFAULT_WORK), o.get("--build", DEFAULT_BUILD))
    elif len(argv) == 2 and argv[1] == "train":
        train()
    elif len(argv) >= 2 and argv[1] == "verdicts":
        o = options(argv[2:], ("--work", "--build"))
        verdicts(o.get("--work", DEFAULT_WORK), o.get("--build", DEFAULT_BUILD))
    else:
        fail("usage: train_models.py prepare DATA_DIR [--work DIR] [--build DIR] | train"
             " | verdicts [--work DIR] [--build DIR]")


if __name__ == "__main__":
    main(sys.argv)
