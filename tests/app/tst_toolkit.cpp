// What the windows rely on of the widget toolkit: change handlers that run before a
// write returns, colours read back exactly as written and shown through the palette,
// lists that start without a choice, the drop-down width, the prompt seam and its
// dialogs.

#include "Application.h"
#include "FieldAdapters.h"
#include "Geometry.h"
#include "Prompts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Toolkit;

namespace {

std::unique_ptr<QWidget> makeControl(const QString& kind)
{
    if (kind == u"line")
        return std::make_unique<QLineEdit>();
    if (kind == u"plain")
        return std::make_unique<QPlainTextEdit>();
    return std::make_unique<QComboBox>();
}

} // namespace

class TestToolkit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Application::useProgramStyle(); }

    // The change handler runs inside the write, and only when the text changes.
    void changeHandlerRunsBeforeWriteReturns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("single-line") << "line";
        QTest::addRow("multi-line") << "plain";
    }
    void changeHandlerRunsBeforeWriteReturns()
    {
        QFETCH(QString, kind);
        const std::unique_ptr<QWidget> control = makeControl(kind);
        const std::unique_ptr<Field> field = adapt(control.get());
        QStringList seen;
        const auto record = [&] { seen << field->text(); };
        if (auto* line = qobject_cast<QLineEdit*>(control.get()))
            connect(line, &QLineEdit::textChanged, this, record);
        else
            connect(static_cast<QPlainTextEdit*>(control.get()), &QPlainTextEdit::textChanged, this, record);

        field->setText(QStringLiteral("12.5"));
        QCOMPARE(seen, QStringList{QStringLiteral("12.5")}); // before setText returned
        field->setText(QStringLiteral("12.5"));
        QCOMPARE(seen.size(), 1); // the same text runs nothing
        field->setText(QString());
        QCOMPARE(seen, (QStringList{QStringLiteral("12.5"), QString()}));
    }

    // A handler that rewrites the text runs nested inside the write that started it.
    void rewriteInsideHandler()
    {
        QLineEdit edit;
        LineEditField field(&edit);
        int depth = 0, deepest = 0;
        connect(&edit, &QLineEdit::textChanged, this, [&](const QString& text) {
            ++depth;
            deepest = std::max(deepest, depth);
            if (text == u"12.5")
                field.setText(QStringLiteral("12,5"));
            --depth;
        });
        field.setText(QStringLiteral("12.5"));
        QCOMPARE(edit.text(), QStringLiteral("12,5"));
        QCOMPARE(deepest, 2);
    }

    void colorsReadBackExactly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint32>("back");
        QTest::addColumn<quint32>("fore");
        QTest::addColumn<QColor>("shownBack");
        QTest::addColumn<QColor>("shownFore");
        const QPalette palette = QApplication::palette();
        for (const char* kind : {"line", "plain", "combo"}) {
            QTest::addRow("%s: empty mark, window text", kind)
                << kind << FieldColors::EmptyMarkColor << FieldColors::WindowText << QColor(255, 224, 192)
                << palette.color(QPalette::Active, QPalette::Text);
            QTest::addRow("%s: window background, error mark", kind)
                << kind << FieldColors::WindowBackground << FieldColors::ErrorMarkColor
                << palette.color(QPalette::Active, QPalette::Base) << QColor(192, 0, 0);
            QTest::addRow("%s: derived grey", kind) << kind << FieldColors::DerivedBackground << FieldColors::GrayText
                                                    << QColor(224, 224, 224) << QColor(109, 109, 109);
            QTest::addRow("%s: an RGB reference is blue-green-red", kind)
                << kind << quint32(0x00123456) << quint32(0x00ABCDEF) << QColor(0x56, 0x34, 0x12)
                << QColor(0xEF, 0xCD, 0xAB);
        }
    }
    void colorsReadBackExactly()
    {
        QFETCH(QString, kind);
        QFETCH(quint32, back);
        QFETCH(quint32, fore);
        QFETCH(QColor, shownBack);
        QFETCH(QColor, shownFore);
        const std::unique_ptr<QWidget> control = makeControl(kind);
        setBackColor(control.get(), back);
        setForeColor(control.get(), fore);
        QCOMPARE(backColor(control.get()), back);
        QCOMPARE(foreColor(control.get()), fore);
        const QPalette palette = control->palette();
        QCOMPARE(palette.color(QPalette::Active, QPalette::Base), shownBack);
        QCOMPARE(palette.color(QPalette::Active, QPalette::Text), shownFore);
        if (kind == u"combo") { // drawn like a button
            QCOMPARE(palette.color(QPalette::Active, QPalette::Button), shownBack);
            QCOMPARE(palette.color(QPalette::Active, QPalette::ButtonText), shownFore);
        }
        // The background mark shows on a disabled control too.
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), shownBack);
    }

    // The states the checks decide, written through one adapter, read back through another
    // and show as the marks: each state sets its own colour and leaves the other alone.
    void statesShowAsMarks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("presence"); // -1: not written
        QTest::addColumn<int>("validity");
        QTest::addColumn<quint32>("back");
        QTest::addColumn<quint32>("fore");
        for (const char* kind : {"line", "plain", "combo"}) {
            QTest::addRow("%s: empty gives the empty mark", kind)
                << kind << int(Presence::Empty) << -1 << FieldColors::EmptyMarkColor << FieldColors::GrayText;
            QTest::addRow("%s: filled gives the filled look", kind)
                << kind << int(Presence::Filled) << -1 << FieldColors::WindowBackground << FieldColors::GrayText;
            QTest::addRow("%s: invalid gives the error mark", kind)
                << kind << -1 << int(Validity::Invalid) << FieldColors::DerivedBackground
                << FieldColors::ErrorMarkColor;
            QTest::addRow("%s: valid gives the normal mark", kind)
                << kind << -1 << int(Validity::Valid) << FieldColors::DerivedBackground << FieldColors::WindowText;
            QTest::addRow("%s: a warning keeps the normal mark", kind)
                << kind << -1 << int(Validity::Warning) << FieldColors::DerivedBackground << FieldColors::WindowText;
        }
    }
    void statesShowAsMarks()
    {
        QFETCH(QString, kind);
        QFETCH(int, presence);
        QFETCH(int, validity);
        QFETCH(quint32, back);
        QFETCH(quint32, fore);
        const std::unique_ptr<QWidget> control = makeControl(kind);
        setBackColor(control.get(), FieldColors::DerivedBackground);
        setForeColor(control.get(), FieldColors::GrayText);
        const std::unique_ptr<Field> field = adapt(control.get());
        if (presence >= 0)
            field->setPresence(Presence(presence));
        if (validity >= 0)
            field->setValidity(Validity(validity));
        QCOMPARE(backColor(control.get()), back);
        QCOMPARE(foreColor(control.get()), fore);
        const std::unique_ptr<Field> other = adapt(control.get());
        if (presence >= 0)
            QCOMPARE(other->presence(), Presence(presence));
        if (validity >= 0)
            QCOMPARE(other->validity(), Validity(validity));
    }

    // The empty mark on a drop-down list is a flat fill of the same colour as on a text
    // field, not a gradient.
    void listMarkIsFlat()
    {
        QWidget window;
        auto* combo = new QComboBox(&window);
        auto* edit = new QLineEdit(&window);
        combo->setGeometry(0, 0, 200, 24);
        edit->setGeometry(0, 30, 200, 24);
        setBackColor(combo, FieldColors::EmptyMarkColor);
        setBackColor(edit, FieldColors::EmptyMarkColor);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage list = combo->grab().toImage();
        const QImage field = edit->grab().toImage();
        const QColor mark(255, 224, 192);
        // Down the middle of the field part, from just inside the frame to just above it.
        for (int y = 4; y < list.height() - 4; ++y)
            QCOMPARE(list.pixelColor(list.width() / 3, y), mark);
        QCOMPARE(field.pixelColor(field.width() / 3, field.height() / 2), mark);
    }

    void controlsStartWithSystemColours()
    {
        QLineEdit edit;
        QCOMPARE(backColor(&edit), FieldColors::WindowBackground);
        QCOMPARE(foreColor(&edit), FieldColors::WindowText);
        QPushButton button;
        QVERIFY(!adapt(&button));
    }

    // A list starts with no choice; only choosing runs its change handler.
    void listChoices()
    {
        QComboBox combo;
        ComboField field(&combo);
        QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
        List::addItem(&combo, QStringLiteral("01 - Первый"));
        List::addItem(&combo, QStringLiteral("02 - Второй"));
        QCOMPARE(combo.count(), 2);
        QCOMPARE(combo.currentIndex(), -1);
        QCOMPARE(field.text(), QString());
        QCOMPARE(changed.size(), 0);

        List::choose(&combo, 1);
        QCOMPARE(changed.size(), 1); // at once
        QCOMPARE(field.text(), QStringLiteral("02 - Второй"));
        List::addItem(&combo, QStringLiteral("03 - Третий"));
        QCOMPARE(combo.currentIndex(), 1);

        field.setText(QStringLiteral("03 - Третий"));
        QCOMPARE(combo.currentIndex(), 2);
        field.setText(QStringLiteral("03 - третий")); // exact text only
        QCOMPARE(combo.currentIndex(), -1);

        List::choose(&combo, 0);
        changed.clear();
        List::clear(&combo);
        QCOMPARE(combo.count(), 0);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(field.text(), QString());
    }

    void droppedWidth()
    {
        QComboBox combo;
        combo.resize(100, 21);
        List::setDroppedWidth(&combo, 600);
        QCOMPARE(combo.view()->minimumWidth(), pixels(600, &combo));
        QCOMPARE(combo.width(), 100);
    }

    void twips()
    {
        QWidget widget;
        const double scale = widget.logicalDpiX() / 96.0;
        QCOMPARE(twipsToPixels(1500, &widget), int(std::lround(100 * scale)));
        QCOMPARE(twipsToPixels(11820, &widget), int(std::lround(788 * scale)));
    }

    void messageBoxes_data()
    {
        QTest::addColumn<bool>("yesNo");
        QTest::addRow("OK") << false;
        QTest::addRow("Yes and No") << true;
    }
    void messageBoxes()
    {
        QFETCH(bool, yesNo);
        const auto box = Prompts::createMessageBox(nullptr, QStringLiteral("Текст"), yesNo);
        QCOMPARE(box->windowTitle(), QStringLiteral("Vordane"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->text(), QStringLiteral("Текст"));
        QCOMPARE(box->standardButtons(), yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    }

    // What the operator types in the XML dialog and the file it names: a name without an
    // extension gets the lower-case one, a name with either case keeps its own.
    void xmlFileDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::addRow("no extension") << "reestr"
                                      << "reestr.xml";
        QTest::addRow("lower case") << "reestr.xml"
                                    << "reestr.xml";
        QTest::addRow("upper case") << "reestr.XML"
                                    << "reestr.XML";
        QTest::addRow("dotted name") << "reestr.2025"
                                     << "reestr.2025";
    }
    void xmlFileDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const auto dialog = Prompts::createXmlFileDialog(nullptr);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Сохранить/загрузить..."));
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Файлы XML (*.xml)")});
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen); // the Open dialog
        QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);      // a new name may be typed
        QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));

        dialog->open();
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(typed);
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), chosen);
        QCOMPARE(QDir::currentPath(), dir.path());
        QDir::setCurrent(previous);
    }

    void reportFileDialog()
    {
        const auto dialog = Prompts::createReportFileDialog(nullptr);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Книги Excel (*.xlsx)")});
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("report_out.xlsx"));
    }

    void scriptAnswersInOrder()
    {
        Prompts::Script script;
        script.answer(true);
        script.answer(false);
        script.fileName(QStringLiteral("/tmp/a.xml"));
        script.password(QStringLiteral("secret"));
        QVERIFY(Prompts::question(nullptr, QStringLiteral("first")));
        QVERIFY(!Prompts::question(nullptr, QStringLiteral("second")));
        Prompts::message(nullptr, QStringLiteral("third"));
        QCOMPARE(Prompts::xmlFileName(nullptr), QStringLiteral("/tmp/a.xml"));
        QCOMPARE(Prompts::password(nullptr), std::optional<QString>(QStringLiteral("secret")));
        QCOMPARE(script.unanswered(), 0);
        // Nothing queued: No, cancel, no password, and each counted.
        QVERIFY(!Prompts::question(nullptr, QStringLiteral("fourth")));
        QCOMPARE(Prompts::reportFileName(nullptr), QString());
        QCOMPARE(Prompts::password(nullptr), std::nullopt);
        QCOMPARE(script.unanswered(), 3);
        QCOMPARE(script.messages(), (QStringList{"first", "second", "third", "fourth"}));
        QCOMPARE(script.fileDialogs().size(), 2);
    }
};

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
