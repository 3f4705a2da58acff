"""The small documents that ordinary programs write, for the benign PDF rows
of train_models.py prepare: pages printed by Chromium, LibreOffice exports
with the options people tick, matplotlib figures, fillable forms and
pdflatex documents with hyperref.

Each maker takes the work folder, the paragraphs of the packages' texts and
returns [(pdf path, source document)]: every export of one source document
(the Chromium print of an HTML page and its LibreOffice exports, say) names
the same source document, which train_models.py keeps in one fold. Every
document is made from a fixed seed, with fixed dates where a tool writes
them, so that the rows come out the same from run to run.

Needs Debian's chromium, LibreOffice (Writer, Calc, Impress), pdflatex
with hyperref (texlive-latex-base and -recommended), python3-matplotlib,
and python3-reportlab. Tools of the training only.
"""

import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import tempfile

SEED = 20261215
# 2024-06-11 12:00 UTC: the date that the tools that honour it write.
SOURCE_DATE_EPOCH = "1718107200"
WORKERS = 3


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def words_of(rng, paragraphs, n):
    words = " ".join(rng.choice(paragraphs) for _ in range(3)).split()
    return " ".join(words[:n]) or "item"


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def fixed_env():
    env = dict(os.environ, SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH, FORCE_SOURCE_DATE="1", TZ="UTC", LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    return env


# ---- HTML pages: printed by Chromium, exported by LibreOffice Writer ----

PAGE_STYLE = ("<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
              "td,th{border:1px solid #888;padding:2px 6px}</style>")


def html_receipt(rng, paragraphs, k):
    shop = escape(words_of(rng, paragraphs, 3).title())
    lines = 2 + k % 14
    rows, total = [], 0
    for n in range(lines):
        price = rng.randint(50, 9999)
        total += price
        rows.append(f"<tr><td>{escape(words_of(rng, paragraphs, 3))}</td><td>{1 + n % 3}</td>"
                    f"<td>{price / 100:.2f}</td></tr>")
    return (f"<h2>{shop}</h2><p>Receipt no. {1000 + k} &middot; 2024-06-11 12:{k % 60:02d}</p>"
            "<table><tr><th>Item</th><th>Qty</th><th>Price</th></tr>" + "".join(rows) +
            f"<tr><th colspan=\"2\">Total</th><th>{total / 100:.2f}</th></tr></table>"
            f"<p>Thank you for your visit. <a href=\"https://shop.example.org/{k}\">shop.example.org</a></p>")


def html_letter(rng, paragraphs, k):
    body = "".join(f"<p>{escape(rng.choice(paragraphs))}</p>" for _ in range([2, 3, 5, 8, 12, 20][k % 6]))
    return (f"<p>{escape(words_of(rng, paragraphs, 2).title())}<br>{k + 1} Main Street<br>12345 Town</p>"
            f"<p style=\"text-align:right\">Town, 11 June 2024</p><h3>{escape(words_of(rng, paragraphs, 6))}</h3>"
            f"<p>Dear reader,</p>{body}<p>Yours sincerely,<br>{escape(words_of(rng, paragraphs, 2).title())}</p>")


def html_list(rng, paragraphs, k):
    parts = [f"<h1>{escape(words_of(rng, paragraphs, 5))}</h1>"]
    for s in range(1 + k % 4):
        tag = "ol" if (k + s) % 2 else "ul"
        items = "".join(f"<li>{escape(words_of(rng, paragraphs, 4 + (k + n) % 12))}</li>"
                        for n in range(3 + (k * 5 + s) % 25))
        parts.append(f"<h2>{escape(words_of(rng, paragraphs, 3))}</h2><{tag}>{items}</{tag}>")
    return "".join(parts)


def html_table(rng, paragraphs, k):
    cols = 3 + k % 5
    head = "".join(f"<th>{escape(words_of(rng, paragraphs, 1))}</th>" for _ in range(cols))
    body = "".join("<tr>" + f"<td>{escape(words_of(rng, paragraphs, 2))}</td>" +
                   "".join(f"<td>{rng.randint(0, 99999)}</td>" for _ in range(cols - 1)) + "</tr>"
                   for _ in range([5, 12, 30, 60, 110][k % 5]))
    return f"<h2>{escape(words_of(rng, paragraphs, 4))}</h2><table><tr>{head}</tr>{body}</table>"


def html_links(rng, paragraphs, k):
    items = "".join(f"<li><a href=\"https://www.example.org/{k}/{n}\">{escape(words_of(rng, paragraphs, 5))}</a>"
                    f" &ndash; {escape(words_of(rng, paragraphs, 8))}</li>" for n in range([4, 10, 20, 35, 60][k % 5]))
    return f"<h1>{escape(words_of(rng, paragraphs, 4))}</h1><p>{escape(rng.choice(paragraphs))}</p><ul>{items}</ul>"


def html_form(rng, paragraphs, k):
    fields = []
    for n in range(2 + k % 8):
        label = escape(words_of(rng, paragraphs, 2))
        kind = (k + n) % 4
        if kind == 0:
            fields.append(f"<p>{label}: <input type=\"text\" name=\"f{n}\" size=\"30\"></p>")
        elif kind == 1:
            fields.append(f"<p><input type=\"checkbox\" name=\"c{n}\"> {label}</p>")
        elif kind == 2:
            options = "".join(f"<option>{escape(words_of(rng, paragraphs, 1))}</option>" for _ in range(3))
            fields.append(f"<p>{label}: <select name=\"s{n}\">{options}</select></p>")
        else:
            fields.append(f"<p>{label}:<br><textarea name=\"t{n}\" rows=\"3\" cols=\"40\"></textarea></p>")
    return (f"<h2>{escape(words_of(rng, paragraphs, 4))}</h2><p>{escape(rng.choice(paragraphs))}</p>"
            f"<form>{''.join(fields)}</form>")


# Pages per kind: (kind, maker, count).
HTML_PAGES = [("receipt", html_receipt, 14), ("letter", html_letter, 14), ("list", html_list, 12),
              ("table", html_table, 12), ("links", html_links, 12), ("form", html_form, 12)]


def html_pages(work, paragraphs):
    """The HTML pages: [(path, source document)]."""
    folder = fresh(work / "html")
    rng = random.Random(SEED)
    pages = []
    for kind, maker, count in HTML_PAGES:
        for k in range(count):
            name = f"{kind}-{k + 1:02d}"
            path = folder / f"{name}.html"
            path.write_text(f"<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>{name}</title>"
                            f"{PAGE_STYLE}</head><body>{maker(rng, paragraphs, k)}</body></html>\n")
            pages.append((path, f"html/{name}"))
    return pages


CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-extensions", "--mute-audio"]


def chromium_prints(work, pages):
    """Each page printed to PDF by Chromium, every other one with the
    header and footer (date, title, address, page numbers) that a print
    shows by default."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        raise SystemExit("train_models: chromium is not installed")
    folder = fresh(work / "chromium")

    def one(args):
        n, (page, source) = args
        out = folder / (page.stem + ".pdf")
        with tempfile.TemporaryDirectory() as profile:
            flags = CHROMIUM_FLAGS + [f"--user-data-dir={profile}", f"--print-to-pdf={out}"]
            if n % 2:
                flags.append("--no-pdf-header-footer")
            subprocess.run([chromium] + flags + [page.resolve().as_uri()], env=fixed_env(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if not out.is_file():
            raise SystemExit(f"train_models: chromium did not print {page.name}")
        return out, source

    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        return list(pool.map(one, enumerate(pages)))


# ---- LibreOffice exports with options ----

def option(value):
    kind = "boolean" if isinstance(value, bool) else "long"
    return {"type": kind, "value": str(value).lower() if isinstance(value, bool) else str(value)}


# The PDF export options that people tick: (name, options). SelectPdfVersion
# 1, 2 and 3 are PDF/A-1b, -2b and -3b; IsAddStream embeds the document
# itself (a hybrid PDF).
EXPORT_OPTIONS = [
    ("tagged", {"UseTaggedPDF": True}),
    ("pdfa1b", {"SelectPdfVersion": 1}),
    ("pdfa2b", {"SelectPdfVersion": 2}),
    ("pdfa3b", {"SelectPdfVersion": 3}),
    ("tagged-pdfa2b", {"UseTaggedPDF": True, "SelectPdfVersion": 2}),
    ("bookmarks-notes", {"ExportBookmarks": True, "ExportNotes": True, "UseTaggedPDF": True}),
    ("forms", {"ExportFormFields": True, "UseTaggedPDF": True}),
    ("hybrid", {"IsAddStream": True}),
]


def fods(rng, paragraphs, k):
    """A Calc sheet whose cells carry comments, as one flat XML document."""
    rows = [4, 10, 25, 60][k % 4]
    cols = 2 + k % 5
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n'
             '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
             'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
             'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
             'xmlns:dc="http://purl.org/dc/elements/1.1/" '
             'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">\n'
             '<office:body><office:spreadsheet><table:table table:name="Sheet1">\n']
    for r in range(rows):
        parts.append("<table:table-row>")
        for c in range(cols):
            note = ""
            if (r * cols + c) % (3 + k % 7) == 1:
                note = (f"<office:annotation><dc:creator>Debian</dc:creator><dc:date>2024-06-11T12:00:00</dc:date>"
                        f"<text:p>{escape(words_of(rng, paragraphs, 6))}</text:p></office:annotation>")
            if c == 0:
                parts.append(f'<table:table-cell office:value-type="string">{note}'
                             f"<text:p>{escape(words_of(rng, paragraphs, 2))}</text:p></table:table-cell>")
            else:
                v = rng.randint(-500, 50000)
                parts.append(f'<table:table-cell office:value-type="float" office:value="{v}">{note}'
                             f"<text:p>{v}</text:p></table:table-cell>")
        parts.append("</table:table-row>\n")
    parts.append("</table:table></office:spreadsheet></office:body></office:document>\n")
    return "".join(parts)


def soffice_export(profile, documents, filter_name, infilter, options, outdir):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        raise SystemExit("train_models: LibreOffice (soffice) is not installed")
    profile = profile.resolve().as_uri()
    target = f"pdf:{filter_name}:" + json.dumps({k: option(v) for k, v in options.items()}, separators=(",", ":"))
    command = [soffice, f"-env:UserInstallation={profile}", "--headless"]
    if infilter:
        command.append(f"--infilter={infilter}")
    command += ["--convert-to", target, "--outdir", str(outdir)] + [str(p) for p in documents]
    subprocess.run(command, env=fixed_env(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=1800)


def libreoffice_option_exports(work, paragraphs, pages, impress_fodp):
    """The HTML pages in Writer, Calc sheets with comments and Impress
    presentations, each exported twice with two of the options above."""
    folder = fresh(work / "libreoffice-options")
    rng = random.Random(SEED + 1)
    documents = []  # (path, source document, app)
    for path, source in pages:
        documents.append((path, source, "writer"))
    sheets = fresh(folder / "sheets")
    for k in range(16):
        path = sheets / f"sheet-{k + 1:02d}.fods"
        path.write_text(fods(rng, paragraphs, k))
        documents.append((path, f"calc/{path.stem}", "calc"))
    slides = fresh(folder / "slides")
    for k in range(12):
        path = slides / f"slides-{k + 1:02d}.fodp"
        path.write_text(impress_fodp(rng, paragraphs, k))
        documents.append((path, f"impress/{path.stem}", "impress"))

    # Each document with two options, a fixed pairing.
    jobs = {}
    for n, (path, source, app) in enumerate(documents):
        for m in (n % len(EXPORT_OPTIONS), (n + 3) % len(EXPORT_OPTIONS)):
            jobs.setdefault((app, m), []).append((path, source))
    filters = {"writer": ("writer_pdf_Export", "HTML (StarWriter)"), "calc": ("calc_pdf_Export", None),
               "impress": ("impress_pdf_Export", None)}

    def one(args):
        # LibreOffice takes long to start: a few at once, each with a
        # profile of its own.
        n, ((app, m), items) = args
        name, options = EXPORT_OPTIONS[m]
        outdir = fresh(folder / f"{app}-{name}")
        filter_name, infilter = filters[app]
        soffice_export(work / f"libreoffice-options-profile-{n % WORKERS}", [p for p, _ in items], filter_name,
                       infilter, options, outdir)
        made = []
        for path, source in items:
            out = outdir / (path.stem + ".pdf")
            if not out.is_file():
                raise SystemExit(f"train_models: LibreOffice did not export {path.name} ({name})")
            made.append((out, source))
        return made

    batches = list(enumerate(sorted(jobs.items())))
    made = []
    # Each lane takes every WORKERS-th batch, so that no two share a profile.
    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        lanes = [[b for b in batches if b[0] % WORKERS == w] for w in range(WORKERS)]
        for lane in pool.map(lambda lane: [pair for b in lane for pair in one(b)], lanes):
            made.extend(lane)
    return sorted(made, key=lambda pair: str(pair[0]))


# ---- matplotlib figures ----

def matplotlib_figures(work, paragraphs):
    """Figures saved as PDF, one to four pages: lines, bars, scatter plots,
    histograms, images and annotated plots."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.backends.backend_pdf import PdfPages

    os.environ["SOURCE_DATE_EPOCH"] = SOURCE_DATE_EPOCH
    folder = fresh(work / "matplotlib")
    rng = random.Random(SEED + 2)
    made = []
    for k in range(48):
        path = folder / f"figure-{k + 1:02d}.pdf"
        pages = [1, 1, 1, 2, 3, 4][k % 6]
        with PdfPages(path, metadata={"Title": words_of(rng, paragraphs, 4), "CreationDate": None}) as pdf:
            for page in range(pages):
                fig, axes = plt.subplots(1 + (k + page) % 2, 1, figsize=(6.4, 4.8))
                for ax in (axes if hasattr(axes, "__len__") else [axes]):
                    kind = (k + page) % 6
                    xs = list(range(5 + (k * 3) % 40))
                    if kind == 0:
                        for line in range(1 + k % 4):
                            ax.plot(xs, [rng.gauss(line, 1) for _ in xs], label=f"series {line + 1}")
                        ax.legend()
                    elif kind == 1:
                        ax.bar([str(x) for x in xs[:12]], [rng.randint(1, 50) for _ in xs[:12]])
                    elif kind == 2:
                        ax.scatter([rng.random() for _ in range(30 + k)], [rng.random() for _ in range(30 + k)],
                                   s=8, c=[rng.random() for _ in range(30 + k)])
                    elif kind == 3:
                        ax.hist([rng.gauss(0, 1) for _ in range(200)], bins=10 + k % 20)
                    elif kind == 4:
                        side = 4 + k % 12
                        ax.imshow([[rng.random() for _ in range(side)] for _ in range(side)])
                    else:
                        ax.plot(xs, [x * x for x in xs])
                        ax.annotate(words_of(rng, paragraphs, 3), xy=(xs[-1], xs[-1] ** 2), xytext=(1, 1),
                                    arrowprops={"arrowstyle": "->"})
                    ax.set_title(words_of(rng, paragraphs, 4))
                    ax.set_xlabel(words_of(rng, paragraphs, 2))
                pdf.savefig(fig)
                plt.close(fig)
        made.append((path, f"figure/{path.stem}"))
    return made


# ---- fillable forms ----

def reportlab_form(path, rng, paragraphs, k):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4, pageCompression=k % 2, invariant=1)
    c.setTitle(words_of(rng, paragraphs, 4))
    form = c.acroForm
    for page in range([1, 1, 2, 3][k % 4]):
        c.setFont("Helvetica-Bold", 14)
        c.drawString(50, 800, words_of(rng, paragraphs, 5))
        c.setFont("Helvetica", 10)
        y = 760
        for n in range(1 + (k * 5 + page) % 12):
            label = words_of(rng, paragraphs, 2)
            c.drawString(50, y + 5, label + ":")
            name = f"p{page}f{n}"
            kind = (k + n) % 5
            if kind == 0:
                form.textfield(name=name, x=200, y=y, width=250, height=18, borderStyle="inset")
            elif kind == 1:
                form.checkbox(name=name, x=200, y=y, size=14, buttonStyle="check")
            elif kind == 2:
                for m in range(3):
                    form.radio(name=name, value=f"v{m}", x=200 + 40 * m, y=y, size=14, selected=m == 0)
            elif kind == 3:
                form.choice(name=name, value="a", options=["a", "b", "c"], x=200, y=y, width=120, height=18)
            else:
                form.listbox(name=name, value="a", options=["a", "b", "c", "d"], x=200, y=y - 30, width=120,
                             height=45)
                y -= 30
            y -= 40
        c.showPage()
    c.save()


def forms(work, paragraphs):
    """Fillable forms of one to three pages written with ReportLab: text
    fields, check boxes, radio buttons, lists; no script."""
    folder = fresh(work / "forms")
    rng = random.Random(SEED + 3)
    made = []
    for k in range(96):
        path = folder / f"form-{k + 1:02d}.pdf"
        reportlab_form(path, rng, paragraphs, k)
        made.append((path, f"form/{path.stem}"))
    return made


# ---- pdflatex with hyperref ----

def tex_escape(text):
    text = "".join(ch for ch in text if 32 <= ord(ch) < 127)
    for a, b in [("\\", " "), ("{", "("), ("}", ")"), ("$", "S"), ("&", "and"), ("#", "no."), ("^", " "),
                 ("_", "-"), ("%", " percent"), ("~", "-"), ("<", "("), (">", ")"), ("|", "/")]:
        text = text.replace(a, b)
    return text


def tex_document(rng, paragraphs, k):
    options = ["colorlinks", "hidelinks", "pdfborder={0 0 1}", "colorlinks,bookmarksnumbered"][k % 4]
    parts = ["\\documentclass[a4paper,11pt]{%s}\n" % ["article", "article", "report"][k % 3],
             "\\usepackage[T1]{fontenc}\n\\usepackage{graphicx}\n",
             "\\usepackage[%s]{hyperref}\n" % options,
             "\\hypersetup{pdftitle={%s},pdfauthor={Debian}}\n" % tex_escape(words_of(rng, paragraphs, 4)),
             "\\pdftrailerid{}\n",
             # Some set the PDF version to 1.4, which writes no object streams.
             "\\pdfminorversion=4\\pdfobjcompresslevel=0\n" if k % 4 == 2 else "",
             "\\begin{document}\n",
             "\\title{%s}\\author{Debian}\\date{11 June 2024}\\maketitle\n" % tex_escape(words_of(rng, paragraphs, 5))]
    if k % 5 == 1:
        parts.append("\\tableofcontents\n")
    for s in range([1, 2, 3, 5, 8][k % 5]):
        parts.append("\\section{%s}\\label{s%d}\n" % (tex_escape(words_of(rng, paragraphs, 3)), s))
        for _ in range(1 + (k + s) % 4):
            parts.append(tex_escape(rng.choice(paragraphs)) + "\n\n")
        if (k + s) % 3 == 0:
            parts.append("See \\href{https://www.debian.org/%d/%d}{the project's pages} and "
                         "\\url{https://www.example.org/%d}.\n\n" % (k, s, s))
        if s and (k + s) % 4 == 1:
            parts.append("As Section~\\ref{s0} says.\n\n")
        if (k + s) % 5 == 2:
            rows = " \\\\\n".join(" & ".join(str(rng.randint(0, 999)) for _ in range(4)) for _ in range(3 + k % 6))
            parts.append("\\begin{tabular}{rrrr}\n%s\n\\end{tabular}\n\n" % rows)
    if k % 6 == 3:
        parts.append("\\footnote{%s}\n" % tex_escape(words_of(rng, paragraphs, 8)))
    parts.append("\\end{document}\n")
    return "".join(parts)


def pdflatex_documents(work, paragraphs):
    """Articles and reports of one to a few pages typeset by pdflatex with
    hyperref: bookmarks, internal and outside links."""
    if shutil.which("pdflatex") is None:
        raise SystemExit("train_models: pdflatex is not installed")
    folder = fresh(work / "pdflatex")
    rng = random.Random(SEED + 4)
    sources = []
    for k in range(40):
        path = folder / f"tex-{k + 1:02d}.tex"
        path.write_text(tex_document(rng, paragraphs, k))
        sources.append(path)

    def one(path):
        # Twice, so that the bookmarks and references are resolved.
        for _ in range(2):
            subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", path.name], cwd=folder,
                           env=fixed_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        out = path.with_suffix(".pdf")
        if not out.is_file():
            raise SystemExit(f"train_models: pdflatex did not typeset {path.name}")
        return out, f"tex/{path.stem}"

    with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
        return list(pool.map(one, sources))
