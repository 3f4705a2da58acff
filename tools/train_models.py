#!/usr/bin/python3
"""Trains the two built-in forest models from the rows in data/training/.

    tools/train_models.py prepare DATA_DIR [--work DIR] [--build DIR]
        rebuild data/training/ from the public data sets and from real
        benign files that anyone can fetch again
    tools/train_models.py train
        write data/exe-model.json and data/pdf-model.json and print the
        cross-validated figures
    tools/train_models.py verdicts [--work DIR] [--build DIR]
        run the built program over the LibreOffice exports of prepare and
        count their verdicts

prepare and verdicts need a build of the project (--build, default build/)
for the row tool sorvane_model_row and the program; their downloads and
generated files go to --work (default build-training/). prepare needs
apt-get and dpkg-deb, LibreOffice (Writer, Calc and Impress), qpdf and
Debian's python3-reportlab; train needs Debian's python3-sklearn and
python3-numpy. The outputs of
prepare and train are committed; the build only enciphers the two models.

prepare writes one row per file in the form the engine feeds its models,
each with its label, its set, its source and its group (the original file of
a rewrite, else the file itself; the public rows have none):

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
  from the packages' copyright and changelog texts, those of the set
  "reportlab" small letters, invoices, forms and image pages that prepare
  writes from the same texts with ReportLab; each is its own group, and the
  qpdf rewrites of the Debian and LibreOffice PDFs (object streams,
  linearised, both) join their original's group. The sets "chromium",
  "libreoffice-options", "matplotlib", "forms" and "pdflatex" are the
  documents that ordinary programs write (training_documents.py); their
  group is the source document, which all its exports share. All these rows
  are printed by sorvane_model_row.

train trains each shipped model on every row, copies included (a shape
that many files share weighs as those files), but the linearised rewrites,
with whole class and set weights; it checks that the written JSON votes
exactly as the fitted forest does on every distinct row and writes the
forests in the engine's JSON form. It then measures these settings and the
former ones by five-fold cross-validation whose folds hold every file of a
shape and every file of a group together, and prints the figures by the
engine's levels once per file and once per distinct row. The executable model is trained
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

import training_documents as documents
from training_documents import escape

ROOT = pathlib.Path(__file__).resolve().parent.parent
TRAINING = ROOT / "data" / "training"
EXE_ROWS = TRAINING / "exe-rows.csv"
PDF_ROWS = TRAINING / "pdf-rows.csv"
PACKAGES = TRAINING / "debian-packages.txt"
TOOLS = TRAINING / "debian-tools.txt"
EXE_MODEL = ROOT / "data" / "exe-model.json"
PDF_MODEL = ROOT / "data" / "pdf-model.json"
DEFAULT_WORK = ROOT / "build-training"
DEFAULT_BUILD = ROOT / "build"

SEED = 20240611
TREES = 100  # the engine reads the vote's sum as a percentage
FOLDS = 5

# Every row is trained on with its copies: users meet files, and a shape that
# many files share weighs as those files do. Small trees keep each model well
# under a megabyte (the build enciphers and embeds them). Whole weights keep
# the leaf counts whole. A malicious PDF weighs as sixteen fifths of a
# benign one: from level 3 on the verdict takes the model's word, yet small
# documents as people, libraries and office programs write them share their
# counts with many small malicious files, and a heavier malicious weight lifts
# the commonest small benign shape to level 4.
# The rows of the other sets are few beside the public ones; each weighs as
# several so that the trees learn what they show, each set by its own weight:
# the ReportLab documents share their small shapes with many malicious files
# and weigh the most, which keeps the small benign shapes around them low; the
# LibreOffice exports, whose shapes are their own, weigh less. The documents
# of ordinary programs weigh little, since each of their rows pulls the small
# malicious shapes down; the Chromium prints weigh the most of them: their
# small tagged pages sit among the most malicious shapes. The linearised
# rewrites of the Debian and LibreOffice PDFs, with or without object
# streams, are left out: they add an object or two to their originals and
# teach nothing the originals do not, and each rewritten row trained on is
# one more benign row that a rewritten malicious file may resemble. The settings were chosen by the
# cross-validated figures that train prints, among those that keep small
# hand-made PDFs and documents of ordinary programs below level 4 and
# scripts at level 6.
EXE_SETTINGS = dict(forest=dict(max_depth=12, min_samples_leaf=2, max_features="sqrt"),
                    class_weight={0: 1, 1: 1}, set_weight={"public": 1, "debian": 4}, copies=True)
PDF_SETTINGS = dict(forest=dict(max_depth=16, min_samples_leaf=12, max_features=0.4, criterion="entropy"),
                    class_weight={0: 16, 1: 5},
                    set_weight={"public": 1, "debian": 6, "libreoffice": 12, "reportlab": 18, "chromium": 6,
                                "libreoffice-options": 1, "matplotlib": 3, "forms": 1, "pdflatex": 1},
                    copies=True,
                    untrained_rewrites=("qpdf-linear", "qpdf-objstm-linear"))
# The former settings, for the comparison that train prints: executables
# trained on distinct rows (copies removed); PDFs as before the documents of
# ordinary programs, which they do not train on.
FORMER_EXE_SETTINGS = dict(EXE_SETTINGS, copies=False)
FORMER_PDF_SETTINGS = dict(forest=dict(max_depth=12, min_samples_leaf=10, max_features=0.6, criterion="entropy"),
                           class_weight={0: 5, 1: 2}, set_weight={"public": 1, "debian": 6, "libreoffice": 16, "reportlab": 8},
                           copies=True,
                           untrained_rewrites=("qpdf-linear",))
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
REWRITE_KINDS = {kind for kind, _ in REWRITES}
# The sets of documents that ordinary programs write (training_documents.py),
# with the names the table gives them.
DOCUMENT_SETS = [("chromium", "Chromium prints of HTML pages"),
                 ("libreoffice-options", "LibreOffice exports with options (tagged, PDF/A, notes, forms, hybrid)"),
                 ("matplotlib", "matplotlib figures"),
                 ("forms", "fillable forms (ReportLab)"),
                 ("pdflatex", "pdflatex documents with hyperref")]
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


def check_tools():
    """The documents of ordinary programs are as the tools that write them:
    prepare runs only with the versions that debian-tools.txt pins."""
    for line in TOOLS.read_text().splitlines():
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if len(line) != 2:
            fail("debian-tools.txt: name and version per line")
        name, version = line
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        if r.returncode != 0 or r.stdout != version:
            fail(f"{name} {version} is needed (apt-get install {name}={version}); "
                 f"installed: {r.stdout or 'none'}")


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


def grey_image(rng, width, height):
    from PIL import Image

    image = Image.new("L", (width, height))
    image.putdata([rng.randint(0, 255) for _ in range(width * height)])
    return image


def reportlab_canvas(path, rng, paragraphs, k):
    """Pages drawn one by one, as programs that print a form, a label or a
    scan do: text, a full-page image or a text field per page."""
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.utils import ImageReader
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4, pageCompression=k % 2, invariant=1)
    if k % 4 == 1:
        c.setTitle(rng.choice(paragraphs)[:40])
        c.setAuthor("Debian")
    for page in range([1, 1, 1, 2, 3, 5][k % 6]):
        kind = (k // 2 + page) % 4
        if kind == 0:
            y = 800
            for _ in range(1 + (k * 7 + page) % 40):
                c.drawString(50, y, rng.choice(paragraphs)[:90])
                y -= 18
        elif kind == 1:
            side = 8 + (k * 5) % 40
            c.drawImage(ImageReader(grey_image(rng, side, side)), 0, 0, width=A4[0], height=A4[1])
        elif kind == 2:
            for n in range(1 + k % 3):
                c.drawString(50, 800 - 40 * n, rng.choice(paragraphs)[:20] + ":")
                c.acroForm.textfield(name=f"field{page}-{n}", x=250, y=790 - 40 * n, width=250, height=20)
        else:
            c.rect(40, 600, 500, 200)
            c.line(40, 560, 540, 560)
            c.drawString(50, 780, rng.choice(paragraphs)[:90])
        c.showPage()
    c.save()


def reportlab_story(path, rng, paragraphs, k):
    """Flowing documents: letters and invoices with a heading, paragraphs
    and tables, one page or many."""
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Paragraph, SimpleDocTemplate, Table

    styles = getSampleStyleSheet()
    story = [Paragraph(escape(rng.choice(paragraphs)[:60]), styles["Title"])]
    for n in range([1, 2, 4, 8, 16, 40][k % 6]):
        story.append(Paragraph(escape(rng.choice(paragraphs)), styles["Normal"]))
        if k % 3 == 1 and n == 0:
            lines = [[f"Item {m + 1}", str(rng.randint(1, 50)), f"{rng.randint(100, 99999) / 100:.2f}"]
                     for m in range(2 + k % 12)]
            story.append(Table([["Item", "Quantity", "Price"]] + lines))
    document = SimpleDocTemplate(str(path), pageCompression=k % 2, invariant=1,
                                 title=rng.choice(paragraphs)[:40] if k % 2 else None)
    document.build(story)


# Documents per kind: (maker, count).
REPORTLAB_DOCUMENTS = [("canvas", reportlab_canvas, 32), ("story", reportlab_story, 32)]


def reportlab_documents(work, paragraphs):
    """Small documents written with ReportLab from the packages' texts; a
    library that programs use to print invoices, letters and forms, and
    whose small outputs have the counts of many small malicious files."""
    folder = work / "reportlab"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    rng = random.Random(SEED)
    written = []
    for kind, maker, count in REPORTLAB_DOCUMENTS:
        for k in range(count):
            path = folder / f"{kind}-{k + 1:02d}.pdf"
            maker(path, rng, paragraphs, k)
            written.append(path)
    return written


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

    paragraphs = corpus(folders)
    exports = libreoffice_exports(work, paragraphs)
    for path in exports:
        source_of[str(path)] = f"libreoffice/{path.name}"
    printed = reportlab_documents(work, paragraphs)
    for path in printed:
        source_of[str(path)] = f"reportlab/{path.name}"
    # The documents that ordinary programs write; each names its source
    # document, which all its exports share.
    check_tools()
    pages = documents.html_pages(work, paragraphs)
    made = {"chromium": documents.chromium_prints(work, pages),
            "libreoffice-options": documents.libreoffice_option_exports(work, paragraphs, pages, impress_fodp),
            "matplotlib": documents.matplotlib_figures(work, paragraphs),
            "forms": documents.forms(work, paragraphs),
            "pdflatex": documents.pdflatex_documents(work, paragraphs)}
    document_of, set_of = {}, {}
    for data_set, pdfs in made.items():
        for path, document in pdfs:
            document_of[str(path)] = document
            set_of[str(path)] = data_set
            source_of[str(path)] = f"{data_set}/{path.relative_to(work / data_set)}"
    made_pdfs = [path for pdfs in made.values() for path, _ in pdfs]
    # ReportLab's documents and the new sets get no rewrites: each rewritten
    # row is one more benign row that a rewritten malicious file may resemble.
    rewrites = rewrite(work, debian_pdfs + exports)
    extra = [p for made in rewrites.values() for _, p in made]
    rows.update(model_rows(tool, exports + extra + printed + made_pdfs))

    other_pdf = []
    for original in debian_pdfs + exports + printed + made_pdfs:
        source = source_of[str(original)]
        data_set = ("libreoffice" if original in exports else "reportlab" if original in printed
                    else set_of.get(str(original), "debian"))
        group = document_of.get(str(original), source)
        for kind, path in [("", original)] + rewrites.get(original, []):
            entry = rows.get(str(path))
            if entry is None or entry[0] != "pdf":
                continue
            counts = entry[2][:8]
            other_pdf.append(counts + ["1", data_set, f"{kind}:{source}" if kind else source, group])

    write_rows(EXE_ROWS, EXE_FIELDS, exe + sorted(debian_exe, key=lambda r: r[-2]))
    write_rows(PDF_ROWS, [name for _, name in PDF_COUNTS], pdf + sorted(other_pdf, key=lambda r: r[-2]))
    wide = sum(r[0] == AMD64 for r in debian_exe)
    print(f"Debian rows: {len(debian_exe)} executables ({wide} 64-bit), {len(debian_pdfs)} PDFs, "
          f"{len(exports)} LibreOffice exports, {len(printed)} ReportLab documents, {len(extra)} qpdf rewrites")
    print("documents of ordinary programs: " + ", ".join(f"{name} {len(pdfs)}" for name, pdfs in made.items()))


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


def read_pdf_rows():
    return read_rows(PDF_ROWS, [name for _, name in PDF_COUNTS])


def rewrite_kind(r):
    """The qpdf rewrite a row comes from, or "" for a file as it was made."""
    kind = r.source.split(":", 1)[0]
    return kind if r.set != "public" and kind in REWRITE_KINDS else ""


def training_rows(rows, settings):
    """The rows that settings train on: those of the sets they weigh, without
    the rewrites they leave out and, for settings without copies, one row of identical ones (the public
    one if any)."""
    rows = [r for r in rows
            if r.set in settings["set_weight"] and rewrite_kind(r) not in settings.get("untrained_rewrites", ())]
    if settings["copies"]:
        return rows
    seen, kept = set(), []
    for r in sorted(rows, key=lambda r: r.set != "public"):
        key = (r.values, r.label)
        if key not in seen:
            seen.add(key)
            kept.append(r)
    return kept


def shape_folds(rows):
    """The fold of each row. Folds go by the row's values, so that every
    file of a shape, whatever its label or set, is held out at once: a split
    that left a shape's benign files on one side and its malicious files on
    the other would teach the model the opposite of what it is then measured
    on. They go by the source document as well: every export of one
    document and every rewrite of one file is held out with it, so that a
    document is measured as one the model has never seen."""
    import numpy as np
    from sklearn.model_selection import StratifiedGroupKFold

    shapes = {v: k for k, v in enumerate(sorted({r.values for r in rows}))}
    parent = list(range(len(shapes)))

    def root(k):
        while parent[k] != k:
            parent[k] = parent[parent[k]]
            k = parent[k]
        return k

    first_shape = {}
    for r in rows:
        if r.group:
            a, b = root(shapes[r.values]), root(first_shape.setdefault(r.group, shapes[r.values]))
            parent[max(a, b)] = min(a, b)
    groups = np.asarray([root(shapes[r.values]) for r in rows])
    labels = np.asarray([r.label for r in rows])
    fold = [0] * len(rows)
    folds = StratifiedGroupKFold(n_splits=FOLDS, shuffle=True, random_state=SEED)
    for k, (_, held) in enumerate(folds.split(np.zeros(len(rows)), labels, groups)):
        for i in held:
            fold[i] = k
    return fold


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


def fit(rows, x_of, settings):
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier

    rows = training_rows(rows, settings)
    x = np.asarray([x_of(r) for r in rows], dtype=np.float64)
    y = np.asarray([r.label for r in rows], dtype=np.int64)
    w = np.asarray([settings["class_weight"][r.label] * settings["set_weight"][r.set]
                    for r in rows], dtype=np.float64)
    model = RandomForestClassifier(n_estimators=TREES, random_state=SEED, n_jobs=1, **settings["forest"])
    model.fit(x, y, sample_weight=w)
    if list(model.classes_) != [0, 1]:
        fail("labels must be 0 and 1")
    return model


def cross_validated(rows, fold, x_of, settings, label):
    """The percentage of each row from the forest trained on the other four
    folds."""
    import numpy as np

    p = [0.0] * len(rows)
    for k in range(FOLDS):
        model = fit([r for r, f in zip(rows, fold) if f != k], x_of, settings)
        held = [i for i, f in enumerate(fold) if f == k]
        proba = model.predict_proba(np.asarray([x_of(rows[i]) for i in held], dtype=np.float64))
        for i, pr in zip(held, proba):
            p[i] = 100.0 * pr[label]
    return p


def shipped(rows, x_of, engine_row, settings, split_of, label):
    """The forest trained on every row, in the engine's form, checked to
    vote as the fitted forest on every distinct row."""
    import numpy as np

    model = fit(rows, x_of, settings)
    forest = {"Trees": [export(e, split_of) for e in model.estimators_]}
    distinct = sorted({r.values: r for r in rows}.values(), key=lambda r: r.values)
    proba = model.predict_proba(np.asarray([x_of(r) for r in distinct], dtype=np.float64))
    for r, pr in zip(distinct, proba):
        if abs(class_sum(forest, engine_row(r), str(label)) - 100.0 * pr[label]) > 1e-6:
            fail(f"exported forest disagrees with the fitted one on {r.source}")
    return forest


def exe_columns(rows):
    """One 0/1 column per (field, text) pair seen in enough distinct rows."""
    counts = {}
    for values in {r.values for r in rows}:
        for k, v in enumerate(values):
            counts[(k, v)] = counts.get((k, v), 0) + 1
    return sorted((kv for kv, n in counts.items() if n >= EXE_MIN_VALUE_COUNT), key=lambda kv: (kv[0], int(kv[1])))


def exe_model():
    """(rows, x_of, engine_row, split_of) of the executable model."""
    rows = read_rows(EXE_ROWS, EXE_FIELDS)
    columns = exe_columns(rows)

    def x_of(r):
        return [1.0 if r.values[k] == v else 0.0 for k, v in columns]

    def split_of(feature, threshold):
        if not 0.0 < threshold < 1.0:
            fail("a split on a 0/1 column must lie between 0 and 1")
        k, v = columns[feature]
        return k, v, True

    return rows, x_of, lambda r: list(r.values), split_of


def pdf_x(r):
    return [int(v) for v in r.values] + PDF_ROW_TAIL


def write(path, forest):
    with open(path, "w") as f:
        json.dump(forest, f, separators=(",", ":"))
        f.write("\n")


def share(hits, total):
    return f"{100.0 * hits / total:.1f} % ({hits:,} of {total:,})" if total else "none"


def counted(rows, p, kept, hit):
    """The share of rows with hit(p, row) among those kept, once per file
    and once per distinct row (values and label)."""
    files = [(r, x) for r, x in zip(rows, p) if kept(r)]
    distinct = {(r.values, r.label): hit(x, r) for r, x in files}
    return share(sum(hit(x, r) for r, x in files), len(files)), share(sum(distinct.values()), len(distinct))


def mean_of(rows, p, kept):
    files = [(r, x) for r, x in zip(rows, p) if kept(r)]
    distinct = {r.values: x for r, x in files}
    if not files:
        return "none", "none"
    return (f"{sum(x for _, x in files) / len(files):.1f} ({len(files):,} files)",
            f"{sum(distinct.values()) / len(distinct):.1f} ({len(distinct):,} rows)")


def pdf_figures(rows, p):
    """(name, per file, per distinct row, goal) by the engine's levels."""
    def level_at_least(n):
        return lambda x, r: level_of(x, 0) >= n

    def public(label):
        return lambda r: r.set == "public" and r.label == label

    def in_set(name):
        return lambda r: r.set == name

    return [
        ("malicious public PDFs at level 3 or more", *counted(rows, p, public(0), level_at_least(3)), ">= 96.0 %"),
        ("malicious public PDFs at level 5 or more", *counted(rows, p, public(0), level_at_least(5)), ">= 85.0 %"),
        ("benign public PDFs at level 4 or more", *counted(rows, p, public(1), level_at_least(4)), "<= 2.0 %"),
        ("Debian PDFs (documentation, LibreOffice exports, qpdf rewrites) at level 4 or more",
         *counted(rows, p, lambda r: r.set in ("debian", "libreoffice"), level_at_least(4)), "<= 12 files"),
        ("- documentation PDFs of the Debian packages",
         *counted(rows, p, lambda r: r.set == "debian" and not rewrite_kind(r), level_at_least(4)), ""),
        ("- LibreOffice exports",
         *counted(rows, p, lambda r: r.set == "libreoffice" and not rewrite_kind(r), level_at_least(4)), "0 files"),
        *[(f"- {kind} rewrites", *counted(rows, p, lambda r, kind=kind: rewrite_kind(r) == kind, level_at_least(4)), "")
          for kind, _ in REWRITES],
        ("ReportLab documents at level 4 or more", *counted(rows, p, in_set("reportlab"), level_at_least(4)),
         "0 files"),
        *[figure for name, title in DOCUMENT_SETS for figure in [
            (f"{title} at level 5 or more", *counted(rows, p, in_set(name), level_at_least(5)), "0 files"),
            (f"{title} at level 4 or more", *counted(rows, p, in_set(name), level_at_least(4)), "<= 2.0 %")]],
    ]


def exe_figures(rows, p):
    def right(x, r):
        # sklearn's vote: class "1" when its share is above one half.
        return (x > 50) == (r.label == 1)

    return [
        ("executable accuracy, public rows", *counted(rows, p, lambda r: r.set == "public", right),
         "no lower than the former settings"),
        ("benign Debian executables below level 3",
         *counted(rows, p, lambda r: r.set == "debian", lambda x, r: level_of(x, 1) < 3), ""),
        ("benign 64-bit executables: mean percentage",
         *mean_of(rows, p, lambda r: r.label == 0 and r.values[0] == AMD64), ""),
    ]


def commonest_shapes(rows):
    """The three commonest benign and the three commonest malicious public
    shapes, with their numbers of public files of each label."""
    tally = {}
    for r in rows:
        if r.set == "public":
            tally.setdefault(r.values, [0, 0])[r.label] += 1
    by = lambda label: sorted(tally, key=lambda v: (-tally[v][label], v))
    return [(v, tally[v]) for v in by(1)[:3] + by(0)[:3]]


def rewritten_share(rows, settings):
    """The share of qpdf rewrites among the benign rows that settings train
    on, by rows and by weight."""
    benign = [r for r in training_rows(rows, settings) if r.label == 1]
    weight = lambda r: settings["class_weight"][1] * settings["set_weight"][r.set]
    rewritten = [r for r in benign if rewrite_kind(r)]
    return (share(len(rewritten), len(benign)),
            f"{100.0 * sum(map(weight, rewritten)) / sum(map(weight, benign)):.1f} %")


def train():
    exe_rows, exe_x, exe_engine_row, exe_split = exe_model()
    pdf_rows = read_pdf_rows()
    write(EXE_MODEL, shipped(exe_rows, exe_x, exe_engine_row, EXE_SETTINGS, exe_split, 1))
    pdf_forest = shipped(pdf_rows, pdf_x, pdf_x, PDF_SETTINGS, lambda f, t: (f, t, False), 0)
    write(PDF_MODEL, pdf_forest)
    print(f"shipped models: executables trained on {len(exe_rows):,} rows, PDFs on "
          f"{len(training_rows(pdf_rows, PDF_SETTINGS)):,} rows (every row but the "
          f"{' and '.join(PDF_SETTINGS['untrained_rewrites'])} rewrites)")
    benign_rows, benign_weight = rewritten_share(pdf_rows, PDF_SETTINGS)
    print(f"qpdf rewrites among the benign PDF training rows: {benign_rows}; {benign_weight} of their weight")

    exe_fold, pdf_fold = shape_folds(exe_rows), shape_folds(pdf_rows)
    table = []
    for figures, rows, fold, x_of, label, now, former in [
            (pdf_figures, pdf_rows, pdf_fold, pdf_x, 0, PDF_SETTINGS, FORMER_PDF_SETTINGS),
            (exe_figures, exe_rows, exe_fold, exe_x, 1, EXE_SETTINGS, FORMER_EXE_SETTINGS)]:
        ours = figures(rows, cross_validated(rows, fold, x_of, now, label))
        theirs = figures(rows, cross_validated(rows, fold, x_of, former, label))
        for (name, file_now, row_now, goal), (_, file_former, row_former, _) in zip(ours, theirs):
            table.append(f"| {name} | {file_now} | {file_former} | {row_now} | {row_former} | {goal} |")
    print("| five-fold cross-validation grouped by shape and source document | these settings, per file | former settings, per file "
          "| these settings, per distinct row | former settings, per distinct row | goal |")
    print("|---|---|---|---|---|---|")
    print("\n".join(table))

    print("The shipped PDF model on the commonest public shapes:")
    for values, (malicious, benign) in commonest_shapes(pdf_rows):
        p = class_sum(pdf_forest, [int(v) for v in values] + PDF_ROW_TAIL, "0")
        print(f"- `{'|'.join(values)}` ({benign:,} benign, {malicious:,} malicious files): {p:.1f} %, level {level_of(p, 0)}")
    for name, title in [("libreoffice", "LibreOffice exports")] + DOCUMENT_SETS:
        files = [r for r in pdf_rows if r.set == name and not rewrite_kind(r)]
        high = sum(level_of(class_sum(pdf_forest, pdf_x(r), "0"), 0) >= 4 for r in files)
        print(f"{title} at level 4 or more with the shipped PDF model: {high} of {len(files)}")


# ---- verdicts ----

def verdicts(work, build):
    """Runs the built program over the LibreOffice exports and counts the
    verdicts that the report rows give."""
    program = pathlib.Path(build).resolve() / "sorvane"
    exports = pathlib.Path(work).resolve() / "libreoffice" / "pdf"
    if not os.access(program, os.X_OK) or not exports.is_dir():
        fail("needs a build (--build) and the LibreOffice exports of prepare (--work)")
    with tempfile.TemporaryDirectory() as out:
        # The program writes its run log into the working folder.
        subprocess.run([str(program), "-i", str(exports), "-L", "1", "-o", out], check=True,
                       stdout=subprocess.DEVNULL, cwd=out)
        with open(pathlib.Path(out) / "vm_Report_sorvane_All.csv", newline="") as f:
            rows = list(csv.DictReader(f, delimiter="\t"))
    words = {}
    for r in rows:
        word = r["Result"].strip('"').strip()
        words[word] = words.get(word, 0) + 1
    high = sum(n for w, n in words.items() if w in VERDICTS_HIGH)
    print("verdicts: " + ", ".join(f"{w or '(none)'} {n}" for w, n in sorted(words.items())))
    print(f"LibreOffice exports ending suspicious high or worse: {high} of {len(rows)}")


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
