// vordane-plot-writer: saves plots into Vordane.db in the current directory, one new
// PlotItem per save as the plot editor makes them, and after each save prints the new
// row's item_id and marker on one line of stdout, flushed at once. A line on stdout is
// therefore a save that the database has acknowledged.
//
//   vordane-plot-writer PREFIX [COUNT [STOP-FILE [PAUSE-MS]]]
//
// COUNT 0 (the default) saves until killed, or until STOP-FILE exists; PAUSE-MS spaces the
// saves out so that a long run does not grow the register without end. The password
// comes from VORDANE_DB_PASSWORD. A database failure is printed on stderr and ends with status 1.

#include "FaultPlot.h"

#include "DAL.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "PlotItem.h"
#include "Recordset.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty() || args.size() > 4) {
        std::fputs("usage: vordane-plot-writer PREFIX [COUNT [STOP-FILE [PAUSE-MS]]]\n", stderr);
        return 2;
    }
    const QString& prefix = args.at(0);
    const qint64 count = args.size() > 1 ? args.at(1).toLongLong() : 0;
    const QString stopFile = args.size() > 2 ? args.at(2) : QString();
    const unsigned long pauseMs = args.size() > 3 ? args.at(3).toULong() : 0;
    if (!DatabaseKey::loadFromEnvironment()) {
        std::fputs("vordane-plot-writer: VORDANE_DB_PASSWORD is not set\n", stderr);
        return 2;
    }
    try {
        DAL lookup;
        for (qint64 sequence = 1; count == 0 || sequence <= count; ++sequence) {
            if (!stopFile.isEmpty() && QFileInfo::exists(stopFile))
                break;
            {
                PlotItem item(RegisterLocation::resolve());
                item.Load(QStringLiteral("0"));
                FaultPlot::fill(item, prefix, sequence);
                item.Status(1);
                item.Save();
            }
            // The record does not learn its new identifier; the marker finds it.
            const QString marker = FaultPlot::marker(prefix, sequence);
            Recordset row = Recordset::open(
                lookup.Connect(), QStringLiteral("SELECT [item_id] FROM [item] WHERE [document_number] = ?"), {marker});
            if (row.eof())
                throw DbError(1, QStringLiteral("Сохранённый участок %1 не найден").arg(marker));
            const QByteArray line = row.value(0).toString().toLatin1() + ' ' + marker.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
            if (pauseMs > 0)
                QThread::msleep(pauseMs);
        }
    } catch (const DbError& error) {
        QTextStream(stderr) << error.message() << Qt::endl;
        return 1;
    }
    return 0;
}
