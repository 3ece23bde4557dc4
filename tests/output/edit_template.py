#!/usr/bin/python3
"""Edits a copy of the report template as an accountant would, in a real spreadsheet
program, for the report template tests.

    edit_template.py uno OPERATION SOURCE TARGET [PROFILE]   LibreOffice Calc through its UNO API
    edit_template.py openpyxl OPERATION SOURCE TARGET        openpyxl

PROFILE is a LibreOffice user profile folder to use and keep: the first start in a new
profile takes seconds longer than any later one, so a caller that edits many times passes
one of its own (never the user's). Without it a temporary profile is made and removed.

The operations (not every one for both editors, see EDITS):
    row12         a row inserted at 12 with «Учреждение: …»
    colA          a column inserted before A, headed «№ п/п»
    heading       the heading of column 25 renamed
    signature     a line for the executor below the delivered signatures, outside the print area
    formula       the totals row given SUM formulas over the data row
    comment       a comment on a heading and one on the totals row
    nonumbers     the row of column numbers cleared
    nototals      «Итого» cleared
    nosection     the caption «Раздел» cleared
    titles        the rows printed on every page stretched over the data row

Exits 77 when the editor is not installed, 2 for an unknown operation.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

HEADING_ROW, NUMBERS_ROW, DATA_ROW, TOTALS_ROW = 23, 24, 25, 26  # as delivered, 1-based
# Two rows below the delivered signature block (rows 28 and 30).
EXECUTOR = ("Исполнитель ______________", "тел. ______________")


def edit_uno(operation, source, target, profile=None):
    if profile is None:
        with tempfile.TemporaryDirectory() as fresh:
            return edit_uno(operation, source, target, fresh)
    try:
        import uno
        from com.sun.star.beans import PropertyValue
    except ImportError:
        return 77

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    pipe = "vordane_edit_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "--headless", "--norestore", "--nologo",
         "-env:UserInstallation=" + pathlib.Path(os.path.abspath(profile)).as_uri(),
         "--accept=pipe,name=%s;urp;" % pipe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        context = None
        for _ in range(300):
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.1)
        if context is None:
            print("LibreOffice did not answer", file=sys.stderr)
            return 1
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                           (prop("Hidden", True), prop("FilterName", "Calc MS Excel 2007 XML")))
        sheet = doc.Sheets.getByIndex(0)
        cell = sheet.getCellByPosition  # (column, row), both from 0
        if operation == "row12":
            sheet.Rows.insertByIndex(11, 1)
            cell(0, 11).String = "Учреждение: ГБУ «Школа № 1»"
        elif operation == "colA":
            sheet.Columns.insertByIndex(0, 1)
            cell(0, HEADING_ROW - 1).String = "№ п/п"
        elif operation == "heading":
            cell(24, HEADING_ROW - 1).String = "Налог за год (тыс. руб.)"
        elif operation == "signature":
            for i, text in enumerate(EXECUTOR):
                cell(1, TOTALS_ROW + 5 + i).String = text
        elif operation == "formula":
            cell(24, TOTALS_ROW - 1).Formula = "=SUM(Y%d:Y%d)" % (DATA_ROW, DATA_ROW)
            cell(25, TOTALS_ROW - 1).Formula = "=SUM(Z%d:Z%d)" % (DATA_ROW, DATA_ROW)
        elif operation == "comment":
            address = cell(12, HEADING_ROW - 1).CellAddress
            sheet.Annotations.insertNew(address, "Номер из выписки ЕГРН")
            address = cell(0, TOTALS_ROW - 1).CellAddress
            sheet.Annotations.insertNew(address, "Сверено с декларацией")
        elif operation == "nonumbers":
            for column in range(27):
                cell(column, NUMBERS_ROW - 1).String = ""
        elif operation == "nototals":
            cell(0, TOTALS_ROW - 1).String = ""
        elif operation == "nosection":
            cell(0, 14).String = ""
        elif operation == "titles":
            from com.sun.star.table import CellRangeAddress
            titles = CellRangeAddress()
            titles.Sheet, titles.StartColumn, titles.EndColumn = 0, 0, 26
            titles.StartRow, titles.EndRow = HEADING_ROW - 1, DATA_ROW - 1
            sheet.setTitleRows(titles)
        else:
            doc.close(True)
            return 2
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)),
                       (prop("FilterName", "Calc MS Excel 2007 XML"),))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
    finally:
        try:
            office.wait(timeout=60)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()
    return 0


def edit_openpyxl(operation, source, target):
    try:
        import openpyxl
        from openpyxl.comments import Comment
    except ImportError:
        return 77
    # openpyxl takes the template by its contents: it would refuse the name report.tpl.
    with open(source, "rb") as f:
        book = openpyxl.load_workbook(f)
    sheet = book.active
    if operation == "heading":
        sheet.cell(HEADING_ROW, 25).value = "Налог за год (тыс. руб.)"
    elif operation == "signature":
        for i, text in enumerate(EXECUTOR):
            sheet.cell(TOTALS_ROW + 6 + i, 2).value = text
    elif operation == "formula":
        sheet.cell(TOTALS_ROW, 25).value = "=SUM(Y%d:Y%d)" % (DATA_ROW, DATA_ROW)
        sheet.cell(TOTALS_ROW, 26).value = "=SUM(Z%d:Z%d)" % (DATA_ROW, DATA_ROW)
    elif operation == "comment":
        sheet.cell(HEADING_ROW, 13).comment = Comment("Номер из выписки ЕГРН", "Бухгалтер")
        sheet.cell(TOTALS_ROW, 1).comment = Comment("Сверено с декларацией", "Бухгалтер")
    elif operation == "nonumbers":
        for column in range(1, 28):
            sheet.cell(NUMBERS_ROW, column).value = None
    else:
        return 2
    book.save(target)
    return 0


def main(argv):
    if len(argv) == 5 and argv[0] == "uno":
        return edit_uno(*argv[1:])
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    editor, operation, source, target = argv
    edit = {"uno": edit_uno, "openpyxl": edit_openpyxl}.get(editor)
    return edit(operation, source, target) if edit else 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
