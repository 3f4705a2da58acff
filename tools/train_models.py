#!/usr/bin/python3
"""Trains the two built-in forest models from the rows in data/training/.

    tools/train_models.py prepare DATA_DIR   rebuild data/training/ from the public data sets
    tools/train_models.py train              write data/exe-model.json and data/pdf-model.json

Both steps are run by hand; their outputs are committed, and the build only
enciphers the two models. Needs Debian's python3-sklearn and python3-numpy.

prepare reads pe-header-features.csv and pdf-keyword-features.csv from
DATA_DIR and writes one row per file in the form the engine feeds its models:

- exe-rows.csv: the nine header fields of the executable feature row, as the
  texts that the feature extraction writes (fields 4 to 9 are 0 unless the
  optional header is 224 or 240 bytes; 5, 6, 8 and 9 are 0 unless it is 224;
  a 64-bit ImageBase of 0x140000000 or more becomes 0x180000000 and its
  Subsystem 2), then the label, 1 malware and 0 benign.
- pdf-rows.csv: the counts of endobj, stream, xref, trailer, /Page, /JS,
  /JavaScript and /OpenAction, then the label, 0 malicious and 1 benign (the
  PDF model's class of interest is "0"). A count written N(M) had M of its N
  names hex-escaped, which the engine's keyword counter does not decode, so
  it reads N - M. Rows whose counts could not be taken (-1, nan, other text)
  or that carry no class are left out.

train holds out a fifth of each data set (stratified, fixed seed), trains a
forest of 100 trees on the rest, prints the held-out accuracy and writes the
forest in the engine's JSON form. The executable model is trained on one
column per (field, text) pair and each split is written back as a node whose
Value is the text and whose Left is the equal side, since the engine compares
text row values only for equality. The PDF model splits on numeric
thresholds of the ten-value row (the eight counts, then 0 and 8). Every leaf
holds integer counts of both labels (its bootstrap samples), totalling more
than 0. A second run gives the same JSON.
"""

import csv
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TRAINING = ROOT / "data" / "training"
EXE_ROWS = TRAINING / "exe-rows.csv"
PDF_ROWS = TRAINING / "pdf-rows.csv"
EXE_MODEL = ROOT / "data" / "exe-model.json"
PDF_MODEL = ROOT / "data" / "pdf-model.json"

SEED = 20240611
TREES = 100  # the engine reads the vote's sum as a percentage
HELD_OUT = 0.2

# Small trees keep each model a few hundred kilobytes (the build enciphers
# and embeds them, and the engine parses one per scored file) at no cost in
# held-out accuracy on these data sets.
EXE_FOREST = dict(max_depth=10, min_samples_leaf=2, max_features="sqrt")
PDF_FOREST = dict(max_depth=12, min_samples_leaf=3, max_features="sqrt")
# A (field, text) pair seen fewer times than this in the training part gets
# no column: an equality split on it could only fit single files.
EXE_MIN_VALUE_COUNT = 3

EXE_FIELDS = ["Machine", "SizeOfOptionalHeader", "Characteristics", "ImageBase",
              "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "Subsystem",
              "DllCharacteristics", "SizeOfStackReserve"]
PDF_COUNTS = [("endobj", "endobj"), ("stream", "stream"), ("xref", "xref"), ("trailer", "trailer"),
              ("pageno", "/Page"), ("JS", "/JS"), ("Javascript", "/JavaScript"),
              ("OpenAction", "/OpenAction")]
PDF_ROW_TAIL = [0, 8]  # the engine appends these two to the eight counts

HIGH_IMAGE_BASE = 0x140000000
REWRITTEN_IMAGE_BASE = 0x180000000


def fail(message):
    sys.exit("train_models: " + message)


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


def prepare(data_dir):
    data_dir = pathlib.Path(data_dir)
    TRAINING.mkdir(parents=True, exist_ok=True)

    with open(data_dir / "pe-header-features.csv", newline="") as f:
        pe = list(csv.DictReader(f))
    with open(EXE_ROWS, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(EXE_FIELDS + ["label"])
        for r in pe:
            if r["class"] not in ("0", "1"):
                fail("unexpected class " + r["class"])
            w.writerow(exe_row(r) + [r["class"]])

    with open(data_dir / "pdf-keyword-features.csv", newline="") as f:
        pdf = list(csv.DictReader(f))
    kept = 0
    with open(PDF_ROWS, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow([name for _, name in PDF_COUNTS] + ["label"])
        for r in pdf:
            label = {"Malicious": "0", "Benign": "1"}.get(r["Class"])
            counts = [pdf_count(r[column]) for column, _ in PDF_COUNTS]
            if label is None or any(c is None or c < 0 for c in counts):
                continue
            w.writerow(counts + [label])
            kept += 1
    print(f"exe rows: {len(pe)}; pdf rows: {kept} of {len(pdf)}")


# ---- train ----

def read_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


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


def fit(x, y, params):
    import numpy as np
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.model_selection import train_test_split

    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.int64)
    x_train, x_test, y_train, y_test, _, test_index = train_test_split(
        x, y, np.arange(len(y)), test_size=HELD_OUT, random_state=SEED, stratify=y)
    model = RandomForestClassifier(n_estimators=TREES, random_state=SEED, n_jobs=1, **params)
    model.fit(x_train, y_train)
    if list(model.classes_) != [0, 1]:
        fail("labels must be 0 and 1")
    return model, model.score(x_test, y_test), test_index, model.predict_proba(x_test)


def check_export(forest, rows, index, proba, label):
    for k, i in enumerate(index):
        p = class_sum(forest, rows[i], label)
        if abs(p - 100.0 * proba[k][int(label)]) > 1e-6:
            fail(f"exported forest disagrees with the fitted one on row {i}")


def train_exe():
    header, rows = read_rows(EXE_ROWS)
    if header[:9] != EXE_FIELDS:
        fail("exe-rows.csv has other columns")
    texts = [r[:9] for r in rows]
    y = [int(r[9]) for r in rows]

    # Columns from the pairs that occur often enough in the whole set: the
    # held-out part then sees the same columns as the training part.
    counts = {}
    for t in texts:
        for k, v in enumerate(t):
            counts[(k, v)] = counts.get((k, v), 0) + 1
    columns = sorted((kv for kv, n in counts.items() if n >= EXE_MIN_VALUE_COUNT),
                     key=lambda kv: (kv[0], int(kv[1])))
    x = [[1.0 if t[k] == v else 0.0 for k, v in columns] for t in texts]

    model, accuracy, test_index, proba = fit(x, y, EXE_FOREST)

    def split_of(feature, threshold):
        if not 0.0 < threshold < 1.0:
            fail("a split on a 0/1 column must lie between 0 and 1")
        k, v = columns[feature]
        return k, v, True

    forest = {"Trees": [export(e, split_of) for e in model.estimators_]}
    check_export(forest, texts, test_index, proba, "1")
    return forest, accuracy, len(test_index)


def train_pdf():
    header, rows = read_rows(PDF_ROWS)
    if header[:8] != [name for _, name in PDF_COUNTS]:
        fail("pdf-rows.csv has other columns")
    x = [[int(v) for v in r[:8]] + PDF_ROW_TAIL for r in rows]
    y = [int(r[8]) for r in rows]
    model, accuracy, test_index, proba = fit(x, y, PDF_FOREST)

    def split_of(feature, threshold):
        return feature, threshold, False

    forest = {"Trees": [export(e, split_of) for e in model.estimators_]}
    check_export(forest, x, test_index, proba, "0")
    return forest, accuracy, len(test_index)


def write(path, forest):
    with open(path, "w") as f:
        json.dump(forest, f, separators=(",", ":"))
        f.write("\n")


def train():
    exe, exe_accuracy, exe_n = train_exe()
    pdf, pdf_accuracy, pdf_n = train_pdf()
    write(EXE_MODEL, exe)
    write(PDF_MODEL, pdf)
    print(f"executable model: held-out accuracy {100 * exe_accuracy:.2f}% on {exe_n} rows")
    print(f"PDF model: held-out accuracy {100 * pdf_accuracy:.2f}% on {pdf_n} rows")


def main(argv):
    if len(argv) == 3 and argv[1] == "prepare":
        prepare(argv[2])
    elif len(argv) == 2 and argv[1] == "train":
        train()
    else:
        fail("usage: train_models.py prepare DATA_DIR | train")


if __name__ == "__main__":
    main(sys.argv)
