#pragma once

#include <QObject>

#include <memory>

class Connection;
class QSocketNotifier;
class QTimer;
class ServerAddress;

// Tells a window at once that another operator changed the register, where the engine can
// say so: on a server, a connection of its own listens to the announcements the change
// log's trigger makes. On a file there are none, and the window reads the change log at
// its next reload. A lost connection (a server restarted, an administrator's kill) is
// made again with a growing pause between tries; once it listens again it reports a
// change, since announcements made meanwhile are lost and the window catches up from the
// change log at that reload.
class RegisterLocation;

class ItemChangeListener : public QObject
{
    Q_OBJECT

public:
    // Listens to the register at `location` when it is on a server; throws DbError on a server
    // it cannot reach.
    explicit ItemChangeListener(const RegisterLocation& location, QObject* parent = nullptr);
    ~ItemChangeListener() override;

    // Whether changes are announced here at all, at this moment.
    bool isListening() const noexcept { return m_notifier != nullptr; }

    // The pauses between tries to listen again: the first, doubled up to the last.
    static constexpr int FirstRetryMs = 250;
    static constexpr int LongestRetryMs = 30000;

signals:
    void changed();

private:
    void listen(); // throws DbError
    void readAnnouncements();
    void lost();
    void retry();

    std::unique_ptr<ServerAddress> m_address;
    QString m_password;
    std::unique_ptr<Connection> m_connection;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* const m_retry;
    int m_pauseMs = FirstRetryMs;
};
