#!/usr/bin/env python3
"""Independent reader of Vordane's spreadsheet reports.

Reads every case that the report tests leave in a folder (NAME.json beside NAME.xlsx and
the template report.tpl they were made from) with nothing but Python's standard library,
and checks what a reader of the report relies on: the package is a sound workbook, the
cells hold the expected values of the expected types, every data row looks like the
template's data row but for its height (its own, enough for its lines), rows and cells
come in order, the ranges of the template moved with the inserted rows, and the totals are
the sums of the rows.

    check_report.py FOLDER                 the structural and cell checks
    check_report.py --libreoffice FOLDER   also opens each report in LibreOffice (headless)
                                           and reads it back as CSV; exits 77 (skipped)
                                           when LibreOffice is not installed

Exit status 0 when every case passes, 1 otherwise.
"""

import decimal
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"
TYPES = "{http://schemas.openxmlformats.org/package/2006/content-types}"
DATA_ROW = 25
MAX_ROWS = 1048576
BUILTIN_DATE_FORMATS = set(range(14, 23)) | set(range(27, 37)) | set(range(45, 48)) | set(range(50, 59))
TEXT_COLUMNS = "ABCDEFGHIJKLMNOPRW"  # and AA
NUMBER_COLUMNS = ["Q", "S", "T", "U", "V", "X", "Y", "Z"]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def split_ref(ref):
    m = re.fullmatch(r"\$?([A-Z]{1,3})\$?(\d+)", ref)
    check(m, f"bad cell reference {ref!r}")
    return m.group(1), int(m.group(2))


def column_number(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - 64
    return n


def resolve(base_dir, target):
    if target.startswith("/"):
        path = target[1:]
    else:
        path = base_dir + target
    parts = []
    for piece in path.split("/"):
        if piece == "..":
            if parts:
                parts.pop()
        elif piece not in ("", "."):
            parts.append(piece)
    return "/".join(parts)


def rels_of(archive, part):
    folder, name = part.rsplit("/", 1) if "/" in part else ("", part)
    rels_path = (folder + "/" if folder else "") + "_rels/" + name + ".rels"
    if rels_path not in archive.namelist():
        return {}
    root = ET.fromstring(archive.read(rels_path))
    base = (folder + "/") if folder else ""
    result = {}
    for rel in root.findall(PKG + "Relationship"):
        result[rel.get("Id")] = (rel.get("Type"), resolve(base, rel.get("Target")), rel.get("TargetMode"))
    return result


class Workbook:
    """A workbook read with zipfile and ElementTree."""

    def __init__(self, path):
        self.path = path
        self.zip = zipfile.ZipFile(path)
        bad = self.zip.testzip()
        check(bad is None, f"{path}: damaged part {bad}")
        for name in self.zip.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                try:
                    ET.fromstring(self.zip.read(name))
                except ET.ParseError as error:
                    raise Failure(f"{path}: {name} is not well-formed XML: {error}")
        office = [t for t in rels_of(self.zip, "").values() if t[0].endswith("/officeDocument")]
        check(len(office) == 1, f"{path}: no single main part")
        self.workbook_path = office[0][1]
        self.workbook = ET.fromstring(self.zip.read(self.workbook_path))
        self.workbook_rels = rels_of(self.zip, self.workbook_path)
        view = self.workbook.find(MAIN + "bookViews/" + MAIN + "workbookView")
        active = int(view.get("activeTab", "0")) if view is not None else 0
        sheets = self.workbook.findall(MAIN + "sheets/" + MAIN + "sheet")
        sheet = sheets[active]
        self.sheet_name = sheet.get("name")
        self.sheet_path = self.workbook_rels[sheet.get(REL + "id")][1]
        self.sheet = ET.fromstring(self.zip.read(self.sheet_path))
        styles = [t[1] for t in self.workbook_rels.values() if t[0].endswith("/styles")]
        self.styles = ET.fromstring(self.zip.read(styles[0]))
        self.rows = {}
        self.row_order = []
        for row in self.sheet.find(MAIN + "sheetData").findall(MAIN + "row"):
            number = int(row.get("r"))
            self.row_order.append(number)
            cells = []
            for c in row.findall(MAIN + "c"):
                letters, at = split_ref(c.get("r"))
                check(at == number, f"{path}: cell {c.get('r')} in row {number}")
                cells.append((column_number(letters), letters, c))
            self.rows[number] = (row, cells)

    def cell(self, ref):
        letters, row = split_ref(ref)
        if row not in self.rows:
            return None
        for _, l, c in self.rows[row][1]:
            if l == letters:
                return c
        return None

    def value(self, ref):
        """("s", text), ("n", float) or ("-", None)."""
        c = self.cell(ref)
        if c is None:
            return ("-", None)
        kind = c.get("t", "n")
        if kind == "inlineStr":
            t = c.find(MAIN + "is")
            check(t is not None, f"{ref}: inline string without text")
            return ("s", "".join(x.text or "" for x in t.iter(MAIN + "t")))
        v = c.find(MAIN + "v")
        if v is None:
            check(c.find(MAIN + "is") is None, f"{ref}: stray text")
            return ("-", None)
        check(kind == "n", f"{ref}: unexpected cell type {kind}")
        return ("n", float(v.text))

    def style(self, ref):
        c = self.cell(ref)
        return int(c.get("s", "0")) if c is not None else None

    def is_date_style(self, index):
        xfs = self.styles.find(MAIN + "cellXfs").findall(MAIN + "xf")
        fmt = int(xfs[index].get("numFmtId", "0"))
        if fmt in BUILTIN_DATE_FORMATS:
            return True
        for nf in self.styles.iter(MAIN + "numFmt"):
            if int(nf.get("numFmtId")) == fmt:
                code = re.sub(r'"[^"]*"|\[[^\]]*\]|\\.', "", nf.get("formatCode"))
                return re.search(r"[dmyhs]", code, re.I) is not None
        return False

    def merges(self):
        return [m.get("ref") for m in self.sheet.iter(MAIN + "mergeCell")]

    def dimension(self):
        d = self.sheet.find(MAIN + "dimension")
        return d.get("ref") if d is not None else None

    def defined_names(self):
        return {(n.get("name"), n.get("localSheetId")): n.text for n in self.workbook.iter(MAIN + "definedName")}


def moved_range(ref, count):
    """The range rule for rows inserted above the data row: unchanged above it, grown
    when it holds the data row, moved below it."""
    def move(m):
        c1, d1, r1, c2, d2, r2 = m.groups()
        r1, r2 = int(r1), int(r2 if r2 else r1)
        if r2 < DATA_ROW:
            n1, n2 = r1, r2
        elif r1 <= DATA_ROW:
            n1, n2 = r1, r2 + count
        else:
            n1, n2 = r1 + count, r2 + count
        first = f"{c1}{d1}{n1}"
        if m.group(6) is None and n1 == n2:
            return first
        return f"{first}:{c2 or c1}{d2 or d1}{n2}"
    return re.sub(r"(\$?[A-Z]{1,3})(\$?)(\d+)(?::(\$?[A-Z]{1,3})(\$?)(\d+))?", move, ref)


def check_case(case_path, libreoffice):
    """Checks one case; `libreoffice` is the folder of LibreOffice's CSVs, or None."""
    case = json.load(open(case_path, encoding="utf-8"))
    report = Workbook(case["report"])
    template = Workbook(case["template"])
    n = case["plots"]
    inserted = max(n - 1, 0)
    name = os.path.basename(case_path)

    # The package: no calculation chain, a full recalculation on load.
    check(not any(p.endswith("calcChain.xml") for p in report.zip.namelist()), f"{name}: calcChain kept")
    calc = report.workbook.find(MAIN + "calcPr")
    check(calc is not None and calc.get("fullCalcOnLoad") in ("1", "true"), f"{name}: no full recalculation")
    check(report.sheet_name == template.sheet_name, f"{name}: another sheet")

    # Order of rows and cells.
    check(report.row_order == sorted(set(report.row_order)), f"{name}: rows out of order")
    for number, (_, cells) in report.rows.items():
        columns = [c for c, _, _ in cells]
        check(columns == sorted(set(columns)), f"{name}: cells of row {number} out of order")

    # Rows above the data row are the template's rows; a header row may have grown to show
    # a long name.
    height = ("ht", "customHeight")
    for number in template.row_order:
        if number < DATA_ROW:
            check(number in report.rows, f"{name}: row {number} lost")
            got = dict(report.rows[number][0].attrib)
            want = dict(template.rows[number][0].attrib)
            if 14 <= number <= 18 and float(got.get("ht", want.get("ht", "0"))) >= float(want.get("ht", "0")):
                got = {k: v for k, v in got.items() if k not in height}
                want = {k: v for k, v in want.items() if k not in height}
            check(got == want, f"{name}: row {number} changed")

    # Every data row and the totals row look like the template's, but for the height of
    # a data row, which is its own.
    def same_look(report_row, template_row, own_height=False):
        got_row, got_cells = report.rows[report_row]
        want_row, want_cells = template.rows[template_row]
        skip = ("r",) + (height if own_height else ())
        a = {k: v for k, v in got_row.attrib.items() if k not in skip}
        b = {k: v for k, v in want_row.attrib.items() if k not in skip}
        check(a == b, f"{name}: row {report_row} has attributes {a}, the template's row {template_row} {b}")
        got = {l: c.get("s", "0") for _, l, c in got_cells}
        for _, letters, c in want_cells:
            check(got.get(letters) == c.get("s", "0"),
                  f"{name}: {letters}{report_row} has style {got.get(letters)}, "
                  f"the template's {letters}{template_row} {c.get('s', '0')}")

    data_rows = list(range(DATA_ROW, DATA_ROW + n))
    # Without plots the data row stays empty, and the totals row keeps its place below it.
    totals_row = DATA_ROW + max(n, 1)
    for row in data_rows:
        same_look(row, DATA_ROW, own_height=True)
        # Readers keep a row's height as written: a data row must be set high enough for
        # its lines at least (10-point text, some 11 points a line), and within the sheet's limit.
        row_element = report.rows[row][0]
        check(row_element.get("customHeight") in ("1", "true"), f"{name}: row {row} has no height of its own")
        lines = max([1] + [report.value(f"{l}{row}")[1].count("\n") + 1 for _, l, _ in report.rows[row][1]
                           if report.value(f"{l}{row}")[0] == "s"])
        ht = float(row_element.get("ht", "0"))
        check(min(11 * lines, 409) <= ht <= 409, f"{name}: row {row} is {ht} pt high for {lines} lines")
    same_look(totals_row, DATA_ROW + 1)
    for number in report.row_order:
        if number > totals_row:
            check(number - inserted in template.rows, f"{name}: unexpected row {number}")

    # Cell types by column.
    for row in data_rows:
        for letters in list(TEXT_COLUMNS) + ["AA"]:
            kind, _ = report.value(f"{letters}{row}")
            check(kind in ("s", "-"), f"{name}: {letters}{row} is not a text")
        for letters in NUMBER_COLUMNS:
            kind, _ = report.value(f"{letters}{row}")
            check(kind in ("n", "-"), f"{name}: {letters}{row} is not a number")

    # The totals: the exact decimal sums of the rows' taxes as the cells show them, a row
    # whose yearly tax is empty adding nothing; the cell holds that decimal as it is written.
    year = quarter = decimal.Decimal(0)
    for row in data_rows:
        y = report.value(f"Y{row}")
        if y[0] != "n":
            continue
        year += decimal.Decimal(repr(y[1]))
        z = report.value(f"Z{row}")
        if z[0] == "n":
            quarter += decimal.Decimal(repr(z[1]))
    for letters, expected in (("Y", year), ("Z", quarter)):
        kind, got = report.value(f"{letters}{totals_row}")
        check(kind == "n", f"{name}: no total in {letters}{totals_row}")
        written = decimal.Decimal(report.cell(f"{letters}{totals_row}").find(MAIN + "v").text)
        check(written == expected, f"{name}: total {letters}{totals_row} is {written}, the rows sum to {expected}")

    # The stamp and the codes.
    kind, serial = report.value("AA13")
    check(kind == "n" and serial == int(serial) and report.is_date_style(report.style("AA13")),
          f"{name}: AA13 is no date")
    for row in range(14, 19):
        kind, text = report.value(f"AA{row}")
        check(kind == "s" and text.endswith("\u00a0"), f"{name}: AA{row} is {text!r}, not a code and a no-break space")

    # The template's ranges, moved.
    want = sorted(moved_range(m, inserted) for m in template.merges())
    check(sorted(report.merges()) == want, f"{name}: merges {sorted(report.merges())}, expected {want}")
    check(report.dimension() == moved_range(template.dimension(), inserted), f"{name}: dimension {report.dimension()}")
    names = template.defined_names()
    for key, text in report.defined_names().items():
        check(text == moved_range(names[key], inserted), f"{name}: defined name {key} is {text}")

    # The cells the test knows.
    for ref, (kind, value) in case["cells"].items():
        got_kind, got = report.value(ref)
        if kind == "s":
            check(got_kind == "s" and got == value, f"{name}: {ref} is {got_kind} {got!r}, expected the text {value!r}")
        elif kind in ("n", "d"):
            check(got_kind == "n" and got == float(value), f"{name}: {ref} is {got_kind} {got!r}, expected {value}")
            if kind == "d":
                check(report.is_date_style(report.style(ref)), f"{name}: {ref} is not date-formatted")
        else:
            check(got_kind == "-", f"{name}: {ref} holds {got!r}, expected nothing")

    if libreoffice:
        check_in_libreoffice(case, report, name, totals_row, libreoffice)


def convert_with_libreoffice(reports, folder):
    """Opens every report in one headless LibreOffice and saves each as CSV in `folder`:
    LibreOffice has to take the file as a workbook, without a repair, to give the rows."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    profile = "file://" + os.path.join(folder, "profile")
    result = subprocess.run(
        [soffice, "-env:UserInstallation=" + profile, "--headless", "--norestore", "--convert-to",
         "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false", "--outdir", folder] + reports,
        capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        print(f"LibreOffice failed: {result.stderr.strip()}")


def check_in_libreoffice(case, report, name, totals_row, folder):
    """Reads the totals row and the known texts back from LibreOffice's CSV of the report."""
    csv_path = os.path.join(folder, os.path.splitext(os.path.basename(case["report"]))[0] + ".csv")
    check(os.path.exists(csv_path), f"{name}: LibreOffice did not open the report")
    import csv
    with open(csv_path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f))
    label_row = DATA_ROW + 1 + max(case["plots"] - 1, 0)  # the template's totals row, moved
    check(len(rows) >= label_row, f"{name}: LibreOffice read {len(rows)} rows")
    label = rows[label_row - 1][0]
    check(label == "Итого", f"{name}: LibreOffice's totals row starts with {label!r}")
    totals = rows[totals_row - 1]
    for column, letters in ((24, "Y"), (25, "Z")):
        kind, value = report.value(f"{letters}{totals_row}")
        shown = totals[column].replace(",", ".").replace("\u00a0", "")
        check(abs(float(shown) - value) < 0.05 + 1e-9,
              f"{name}: LibreOffice shows {totals[column]!r} in {letters}{totals_row}, the cell holds {value}")
    for ref, (kind, value) in case["cells"].items():
        letters, row = split_ref(ref)
        if kind == "s" and row <= len(rows):
            shown = rows[row - 1][column_number(letters) - 1]
            check(shown == value, f"{name}: LibreOffice shows {shown!r} in {ref}, expected {value!r}")


def main(argv):
    libreoffice = "--libreoffice" in argv
    folders = [a for a in argv if not a.startswith("--")]
    if len(folders) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if libreoffice and not (shutil.which("soffice") or shutil.which("libreoffice")):
        print("LibreOffice is not installed: skipped")
        return 77
    cases = sorted(glob.glob(os.path.join(folders[0], "*.json")))
    if not cases:
        print(f"no report cases in {folders[0]}", file=sys.stderr)
        return 1
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        converted = None
        if libreoffice:
            reports = [json.load(open(case, encoding="utf-8"))["report"] for case in cases]
            convert_with_libreoffice(reports, work)
            converted = work
        for case in cases:
            try:
                check_case(case, converted)
            except Failure as failure:
                failed += 1
                print(f"FAIL {failure}")
            except (zipfile.BadZipFile, ET.ParseError, KeyError, IndexError, ValueError, OSError) as error:
                failed += 1
                print(f"FAIL {os.path.basename(case)}: unreadable: {error!r}")
            else:
                print(f"ok   {os.path.basename(case)}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
