#include "ItemChangeListener.h"

#include "Connection.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QSocketNotifier>

ItemChangeListener::ItemChangeListener(QObject* parent) : QObject(parent)
{
    const std::optional<ServerAddress> server = ServerAddress::configured();
    if (!server)
        return;
    m_connection = std::make_unique<Connection>(*server, DatabaseKey::password());
    m_connection->server()->listen("vordane_item");
    m_notifier = new QSocketNotifier(qintptr(m_connection->server()->socket()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ItemChangeListener::readAnnouncements);
}

ItemChangeListener::~ItemChangeListener() = default;

void ItemChangeListener::readAnnouncements()
{
    bool announced = false;
    try {
        announced = m_connection->server()->takeNotifications();
    } catch (const DbError&) {
        delete m_notifier;
        m_notifier = nullptr;
        m_connection.reset();
        return;
    }
    if (announced)
        emit changed();
}
