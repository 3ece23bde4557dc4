// Renders the three windows (the card with both its pages, the register also with the
// tax year's columns) and the delete question, filled with a small example register, to PNG files:
//   vordane-screenshots OUTPUT_DIR
// Run on Qt's offscreen platform (scripts/screenshots does); it works in a temporary
// folder with a database of its own and touches nothing else.

#include "Application.h"
#include "Connection.h"
#include "DAL.h"
#include "Database.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "ItemForm.h"
#include "MainForm.h"
#include "Prompts.h"
#include "RegisterLocation.h"
#include "RegisterModel.h"
#include "SampleRegister.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "TaxStore.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <memory>

namespace {

bool save(QWidget* window, const QString& path)
{
    QCoreApplication::processEvents();
    if (!window->grab().save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

// The pictures of the register window: the register, and widened with a search under way.
bool shootRegister(MainForm& register_, const RegisterLocation& here, const QDir& out)
{
    bool ok = save(&register_, out.filePath(QStringLiteral("register.png")));
    // Widened, with a search under way: the plots of one formation in a longer register.
    {
        DAL dal(here);
        SampleRegister::addPlots(dal.Connect(), 12);
    }
    register_.LoadList();
    register_.resize(register_.width() + 260, register_.height() + 60);
    auto* search = register_.findChild<QLineEdit*>(QStringLiteral("tSearch"));
    search->setFocus();
    search->setText(QStringLiteral("казан"));
    ok = save(&register_, out.filePath(QStringLiteral("register-search.png"))) && ok;
    search->clear();
    return ok;
}

// The first plot's tax data for the page "Налог за год": its municipality known, a value
// of the list from 2020 and one from 2027, the right registered on 16.03.2027, so the
// first quarter owes no advance.
void addTaxData(const RegisterLocation& here, qint64 id)
{
    DAL dal(here);
    TaxStore::saveMunicipality(dal.Connect(), {QStringLiteral("92701000"), QStringLiteral("г. Казань"),
                                               QStringLiteral("18210606032041000110"), true});
    TaxStore::PlotFields fields;
    fields.oktmo = QStringLiteral("92701000");
    fields.rightFrom = QDate(2027, 3, 16);
    TaxStore::savePlotFields(dal.Connect(), id, fields);
    TaxStore::addValue(
        dal.Connect(), id,
        {0, *Exact::fromDecimal(QStringLiteral("1000000")), QDate(2020, 1, 1), Tax::ValueGround::Valuation});
    TaxStore::addValue(
        dal.Connect(), id,
        {0, *Exact::fromDecimal(QStringLiteral("1254300,50")), QDate(2027, 1, 1), Tax::ValueGround::Valuation});
}

// The card: the incomplete plot, its empty fields marked and an INN one digit short; the
// tax page of the first plot; then the register with the year's columns; and the delete
// question, in Russian, "Нет" the default.
bool shootEditor(MainForm& register_, const RegisterLocation& here, const QDir& out)
{
    ItemForm editor(here);
    editor.showPlot(register_.model()->itemId(2));
    auto* inn = editor.findChild<QLineEdit*>(QStringLiteral("tINN"));
    inn->setText(inn->text().left(9));
    bool ok = save(&editor, out.filePath(QStringLiteral("editor.png")));

    addTaxData(here, register_.model()->itemId(0));
    editor.hide();
    editor.setTaxYear(2027);
    editor.showPlot(register_.model()->itemId(0));
    editor.findChild<QTabWidget*>(QStringLiteral("tabPages"))->setCurrentIndex(1);
    ok = save(&editor, out.filePath(QStringLiteral("editor-tax.png"))) && ok;
    editor.hide();
    register_.findChild<QSpinBox*>(QStringLiteral("spnTaxYear"))->setValue(2027);
    auto* dg = register_.findChild<QTableView*>(QStringLiteral("dg"));
    for (QAction* action : dg->horizontalHeader()->actions())
        if (action->text() == u"Показывать налог за год")
            action->setChecked(true);
    register_.resize(register_.width() + 200, register_.height());
    dg->horizontalScrollBar()->setValue(dg->horizontalScrollBar()->maximum());
    ok = save(&register_, out.filePath(QStringLiteral("register-tax.png"))) && ok;

    editor.showPlot(register_.model()->itemId(2));
    const std::unique_ptr<QMessageBox> question =
        Toolkit::Prompts::createMessageBox(&editor, ItemForm::DeleteQuestion, true);
    question->show();
    ok = save(question.get(), out.filePath(QStringLiteral("delete-question.png"))) && ok;
    question->hide();
    editor.hide();
    return ok;
}

// The settings dialog with a section chosen and the rest of the classification still to
// choose, as it comes up by itself until the classification is complete.
bool shootSettings(const RegisterLocation& here, const QDir& out)
{
    {
        Settings stored(here);
        stored.SubSectionName(QString());
        stored.TargetName(QString());
        stored.TypeName(QString());
        stored.Save();
    }
    SettingsForm settings(here);
    settings.showForm();
    return save(&settings, out.filePath(QStringLiteral("settings.png")));
}

} // namespace

int main(int argc, char* argv[])
{
    Application app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: vordane-screenshots OUTPUT_DIR\n";
        return EXIT_FAILURE;
    }
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    if (!out.exists() && !QDir().mkpath(out.path()))
        return EXIT_FAILURE;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path()))
        return EXIT_FAILURE;
    // What the windows remember for the user stays in the temporary folder too.
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    const QString password = QStringLiteral("screenshots1");
    DatabaseKey::setPassword(password);

    try {
        // The register of the pictures, named once: every window and data-access object
        // below is made for it.
        const RegisterLocation here = RegisterLocation::inFile(DAL::DataFile());
        Database::create(here.file(), password);
        {
            DAL dal(here);
            // Four plots, the third of them incomplete.
            SampleRegister::addPlots(dal.Connect(), 4, 3);
            SampleRegister::setClassification(dal.Connect());
        }
        MainForm register_;
        register_.setLocation(here);
        register_.show();
        register_.activate();
        bool ok = shootRegister(register_, here, out);
        ok = shootEditor(register_, here, out) && ok;
        ok = shootSettings(here, out) && ok;
        return ok ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const DbError& error) {
        QTextStream(stderr) << error.message() << '\n';
        return EXIT_FAILURE;
    }
}
