// The register list's order and search over a real encrypted register (and the server's
// twin): the orders kept per column and the search narrowed key by key show exactly what
// a stable sort of every row and a search from nothing show.

#include "DAL.h"
#include "FoldedText.h"
#include "Recordset.h"
#include "RegisterModel.h"
#include "SampleRegister.h"
#include "TestDatabase.h"

#include <QCollator>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Loads a model from the register as the window reads it.
std::unique_ptr<RegisterModel> loaded()
{
    auto model = std::make_unique<RegisterModel>();
    DAL dal;
    Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
    model->load(rows);
    rows.close();
    return model;
}

QList<qint64> shownIds(const RegisterModel& model)
{
    QList<qint64> ids;
    for (int r = 0; r < model.rowCount(); ++r)
        ids << model.itemId(r);
    return ids;
}

QStringList shownTexts(const RegisterModel& model, int column)
{
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
        texts << model.index(r, column).data().toString();
    return texts;
}

// The order a stable sort of the rows gives, one key per row: the areas as numbers, the
// INN and KPP as texts, the other texts in Russian order with their digits as numbers.
QList<qint64> stableSorted(const RegisterModel& unsorted, int column, Qt::SortOrder order)
{
    struct Entry
    {
        qint64 id;
        QString text;
    };
    std::vector<Entry> rows;
    for (int r = 0; r < unsorted.rowCount(); ++r) {
        const QString text = unsorted.index(r, column).data().toString();
        rows.push_back({unsorted.itemId(r), text == u"-" ? QString() : text}); // "-" shows an empty cell
    }
    const bool descending = order == Qt::DescendingOrder;
    if (column == RegisterModel::NumberColumn || column == RegisterModel::AreaColumn) {
        const auto value = [&](const Entry& e) {
            if (column == RegisterModel::NumberColumn)
                return double(e.id);
            bool ok = false;
            const double v = QLocale::system().toDouble(e.text, &ok);
            return ok ? v : -std::numeric_limits<double>::infinity();
        };
        std::stable_sort(rows.begin(), rows.end(), [&](const Entry& a, const Entry& b) {
            return descending ? value(b) < value(a) : value(a) < value(b);
        });
    } else {
        QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
        collator.setNumericMode(column != RegisterModel::InnColumn && column != RegisterModel::KppColumn);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(rows.begin(), rows.end(), [&](const Entry& a, const Entry& b) {
            return descending ? collator.compare(b.text, a.text) < 0 : collator.compare(a.text, b.text) < 0;
        });
    }
    QList<qint64> ids;
    for (const Entry& e : rows)
        ids << e.id;
    return ids;
}

// Plots whose texts differ only where the Russian order has its fine points.
const QStringList Formations = {"ель", "Ёж",  "дуб", "Жёлудь", "ёлка",  "",    "ЕЛЬ",    "еж",
                                "ёж",  "Дуб", "ДУБ", "ель 10", "ель 9", "ель", "ёлка 2", "Ёлка 11"};
const QStringList Cadastral = {"16:50:010101:12", "16:50:010101:7", "16:5:010101:1", "16:50:010101:100",
                               "16:50:010101:7",  "02:01:000000:1", "2:01:000000:1", ""};

} // namespace

class TestRegisterList : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDatabase> m_db;

    static void addEdgePlots()
    {
        for (int i = 0; i < int(Formations.size()); ++i) {
            QVariantHash p = TestDatabase::completePlot(Formations.at(i));
            p.insert(QStringLiteral("cadastral_number"), Cadastral.at(i % Cadastral.size()));
            p.insert(QStringLiteral("square"), i % 5 == 4 ? QVariant() : QVariant(double(i % 3) * 10.5));
            p.insert(QStringLiteral("inn"), i % 2 ? QStringLiteral("772000000000") : QStringLiteral("7701234567"));
            p.insert(QStringLiteral("kpp"), i % 3 ? QStringLiteral("7701AB001") : QStringLiteral("770101001"));
            p.insert(QStringLiteral("ul_fullname"),
                     i % 4 ? QStringLiteral("Школа № %1").arg(i) : QStringLiteral("ШКОЛА"));
            TestDatabase::insertPlot(p);
        }
    }

private slots:
    void init() { m_db = std::make_unique<TestDatabase>(); }
    void cleanup() { m_db.reset(); }

    // The fine points of the order, on the texts that show them.
    void russianOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("ascending");
        QTest::addColumn<QStringList>("descending");
        // Ё is a form of Е that comes after it where the words are otherwise the same.
        QTest::addRow("ё after е") << 0 << QStringList{"ёж", "еж", "ель", "Ёж"} << QStringList{"еж", "ёж", "Ёж", "ель"}
                                   << QStringList{"ель", "ёж", "Ёж", "еж"};
        // Letter case does not order: equal texts keep the order of adding both ways.
        QTest::addRow("case") << 0 << QStringList{"Дуб", "дуб", "ДУБ", "вяз"} << QStringList{"вяз", "Дуб", "дуб", "ДУБ"}
                              << QStringList{"Дуб", "дуб", "ДУБ", "вяз"};
        // The digits of a cadastral number are numbers part by part.
        QTest::addRow("cadastral numbers")
            << 5 << QStringList{"16:50:010101:12", "16:50:010101:7", "16:5:010101:1", "16:50:010101:100"}
            << QStringList{"16:5:010101:1", "16:50:010101:7", "16:50:010101:12", "16:50:010101:100"}
            << QStringList{"16:50:010101:100", "16:50:010101:12", "16:50:010101:7", "16:5:010101:1"};
        QTest::addRow("numbers in a name")
            << 0 << QStringList{"ель 10", "ель 9", "ель 100"} << QStringList{"ель 9", "ель 10", "ель 100"}
            << QStringList{"ель 100", "ель 10", "ель 9"};
        // An INN is a code: a twelve-digit one is not larger than a ten-digit one.
        QTest::addRow("INN as text") << int(RegisterModel::InnColumn) << QStringList{"772000000000", "7701234567"}
                                     << QStringList{"7701234567", "772000000000"}
                                     << QStringList{"772000000000", "7701234567"};
        QTest::addRow("KPP with letters")
            << int(RegisterModel::KppColumn) << QStringList{"7701AB001", "770101001", "165501001"}
            << QStringList{"165501001", "770101001", "7701AB001"} << QStringList{"7701AB001", "770101001", "165501001"};
    }
    void russianOrder()
    {
        QFETCH(int, column);
        QFETCH(QStringList, added);
        QFETCH(QStringList, ascending);
        QFETCH(QStringList, descending);
        const QString name = column == 0                          ? QStringLiteral("formation")
                             : column == 5                        ? QStringLiteral("cadastral_number")
                             : column == RegisterModel::InnColumn ? QStringLiteral("inn")
                                                                  : QStringLiteral("kpp");
        for (const QString& text : added) {
            QVariantHash p = TestDatabase::completePlot(QStringLiteral("участок"));
            p.insert(name, text);
            TestDatabase::insertPlot(p);
        }
        const std::unique_ptr<RegisterModel> model = loaded();
        model->setOrder(column, Qt::AscendingOrder);
        QCOMPARE(shownTexts(*model, column), ascending);
        model->setOrder(column, Qt::DescendingOrder);
        QCOMPARE(shownTexts(*model, column), descending);
        // A second ascending click takes the order kept.
        model->setOrder(column, Qt::AscendingOrder);
        QCOMPARE(shownTexts(*model, column), ascending);
    }

    // Every column in both directions, on the sample register and the fine points above,
    // before and after a change of the rows, and under a search; the orders clicked at once,
    // while the other thread works them out, and after it has worked them all out.
    void orderAsAStableSort_data()
    {
        QTest::addColumn<bool>("waited");
        QTest::addRow("clicked at once") << false;
        QTest::addRow("clicked after the thread") << true;
    }
    void orderAsAStableSort()
    {
        QFETCH(bool, waited);
        DAL dal;
        SampleRegister::addPlots(dal.Connect(), 400);
        addEdgePlots();
        const std::unique_ptr<RegisterModel> model = loaded();
        const std::unique_ptr<RegisterModel> unsorted = loaded();
        if (waited)
            model->finishOrders();
        for (int column = 0; column < RegisterModel::ColumnCount; ++column) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder, Qt::AscendingOrder}) {
                model->setOrder(column, order);
                QCOMPARE(shownIds(*model), stableSorted(*unsorted, column, order));
            }
        }
        // A changed plot moves to its new place.
        model->setOrder(0, Qt::AscendingOrder);
        TestDatabase::exec(QStringLiteral("UPDATE item SET formation = 'Ёлка 3' WHERE item_id = 5"));
        {
            Recordset row = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] WHERE [item_id] = 5"));
            model->update(5, row);
        }
        if (waited)
            model->finishOrders();
        const std::unique_ptr<RegisterModel> fresh = loaded();
        QCOMPARE(shownIds(*model), stableSorted(*fresh, 0, Qt::AscendingOrder));
        model->setSearch(QStringLiteral("ёл"));
        QList<qint64> found = stableSorted(*fresh, 0, Qt::AscendingOrder);
        fresh->setSearch(QStringLiteral("ёл"));
        const QList<qint64> matching = shownIds(*fresh);
        found.removeIf([&](qint64 id) { return !matching.contains(id); });
        QCOMPARE(shownIds(*model), found);
    }

    // Keys typed and taken back: each step shows what a search for the whole text from
    // nothing shows.
    void searchKeyByKey_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addRow("typed on") << QStringList{"ш", "шк", "шко", "школ", "школа", "школа ", "школа №", "школа № 1"};
        QTest::addRow("taken back") << QStringList{"ёлк", "ёл", "ё", "", "е", "ел", "елк"};
        QTest::addRow("a new text") << QStringList{"16:5", "772", "7701", "77"};
        QTest::addRow("pasted over") << QStringList{"дуб", "ДУБ", "жёлудь", "ЖЕЛУДЬ", "нет такого", "нет"};
    }
    void searchKeyByKey()
    {
        QFETCH(QStringList, steps);
        DAL dal;
        SampleRegister::addPlots(dal.Connect(), 200);
        addEdgePlots();
        const std::unique_ptr<RegisterModel> typed = loaded();
        typed->setOrder(2, Qt::DescendingOrder);
        for (const QString& text : steps) {
            typed->setSearch(text);
            const std::unique_ptr<RegisterModel> once = loaded();
            once->setOrder(2, Qt::DescendingOrder);
            once->setSearch(text);
            QCOMPARE(shownIds(*typed), shownIds(*once));
        }
    }

    // The plots found are those a plain search of every plot's searched fields finds, one
    // field at a time, in small letters with Ё as Е: a text shared by many plots (a name,
    // a formation) and a field only searched (OGRN, the old-style number) included, a text
    // running from one field into the next not. Typed from nothing and narrowed from a
    // shorter text, which looks at few rows and asks each text by itself.
    void searchAsAPlainSearch_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("some"); // the last text finds some plots, not all
        QTest::addRow("a letter") << QStringList{"е"} << false;
        QTest::addRow("narrowed") << QStringList{"ш", "шк", "школа", "школа № 1"} << true;
        QTest::addRow("capitals and ё") << QStringList{"ЁЛ", "ЁЛКА"} << true;
        QTest::addRow("digits") << QStringList{"7", "77", "7701", "77010"} << true;
        QTest::addRow("only searched") << QStringList{"102770", "1027700132195"} << true;
        QTest::addRow("old-style number") << QStringList{"старый", "старый:15"} << true;
        QTest::addRow("across two fields") << QStringList{"7701234567770101001", "4567770"} << false;
        QTest::addRow("nothing") << QStringList{"нет такого"} << false;
    }
    void searchAsAPlainSearch()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, some);
        DAL dal;
        SampleRegister::addPlots(dal.Connect(), 300);
        addEdgePlots();
        TestDatabase::exec(QStringLiteral("UPDATE item SET ogrn = '1027700132195' WHERE item_id % 7 = 0"));
        TestDatabase::exec(QStringLiteral("UPDATE item SET cadastral_number_old_style = 'Старый:' || item_id "
                                          "WHERE item_id % 5 = 0"));
        const std::unique_ptr<RegisterModel> model = loaded();
        const QStringList fields = {"ul_fullname", "inn",  "kpp",   "reference",        "formation",
                                    "ogrn",        "okpo", "okato", "cadastral_number", "cadastral_number_old_style"};
        for (const QString& text : steps) {
            const QString needle = FoldedText::fold(text);
            QList<qint64> expected;
            Recordset rows = Recordset::open(dal.Connect(), QStringLiteral("SELECT * FROM [item] ORDER BY [item_id]"));
            for (; !rows.eof(); rows.moveNext()) {
                const bool found = std::any_of(fields.begin(), fields.end(), [&](const QString& field) {
                    return FoldedText::fold(rows.value(field).toString()).contains(needle);
                });
                if (found)
                    expected << rows.value(QStringLiteral("item_id")).toLongLong();
            }
            rows.close();
            model->setSearch(text);
            QCOMPARE(shownIds(*model), expected);
        }
        QCOMPARE(model->rowCount() > 0 && model->rowCount() < model->plotCount(), some);
    }

    // The searchable text is folded in UTF-8 as the search's text is folded in UTF-16.
    void foldsAsText()
    {
        QString every;
        for (char16_t c = 1; c != 0; ++c)
            if (!QChar::isSurrogate(c))
                every += QChar(c);
        every += QStringLiteral("\U0001F600\U00010400"); // outside the basic plane: kept
        QByteArray folded;
        FoldedText::appendFolded(folded, every.toUtf8());
        QCOMPARE(folded, FoldedText::fold(every).toUtf8());
        QCOMPARE(FoldedText::fold(QStringLiteral("ЁЛКА Ёж ёж")), QStringLiteral("елка еж еж"));
    }
    void foldsBrokenText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("cut sequence") << QByteArray("\xD0\x81\xD0");
        QTest::addRow("lone continuation") << QByteArray("\x81\xD0\x81");
        QTest::addRow("overlong") << QByteArray("\xC0\xAF\xD0\x81");
        QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80\xD0\x81");
        QTest::addRow("beyond Unicode") << QByteArray("\xF4\x90\x80\x80\xD0\x81");
        QTest::addRow("not UTF-8") << QByteArray("\xFF\xC9\xCC");
    }
    void foldsBrokenText()
    {
        QFETCH(QByteArray, bytes);
        QByteArray folded;
        FoldedText::appendFolded(folded, bytes);
        QCOMPARE(folded, FoldedText::fold(QString::fromUtf8(bytes)).toUtf8());
    }
};

QTEST_GUILESS_MAIN(TestRegisterList)
#include "tst_register_list.moc"
