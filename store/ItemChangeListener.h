#pragma once

#include <QObject>

#include <memory>

class Connection;
class QSocketNotifier;

// Tells a window at once that another operator changed the register, where the engine can
// say so: on a server, a connection of its own listens to the announcements the change
// log's trigger makes. On a file there are none, and the window reads the change log at
// its next reload. A lost connection ends the listening quietly: the reloads still come.
class ItemChangeListener : public QObject
{
    Q_OBJECT

public:
    explicit ItemChangeListener(QObject* parent = nullptr); // throws DbError on a server it cannot reach
    ~ItemChangeListener() override;

    // Whether changes are announced here at all.
    bool isListening() const noexcept { return m_notifier != nullptr; }

signals:
    void changed();

private:
    void readAnnouncements();

    std::unique_ptr<Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
};
