#include "ItemChangeListener.h"

#include "Backend.h"
#include "Connection.h"
#include "DatabaseKey.h"
#include "DbError.h"
#include "RegisterLocation.h"
#include "pg/PgSession.h"
#include "pg/ServerAddress.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

ItemChangeListener::ItemChangeListener(const RegisterLocation& location, QObject* parent)
    : QObject(parent), m_retry(new QTimer(this))
{
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &ItemChangeListener::retry);
    if (location.isFile())
        return;
    // The address and password of the start serve every later try: nothing is read again.
    m_address = std::make_unique<ServerAddress>(location.server());
    m_password = DatabaseKey::password();
    listen();
}

ItemChangeListener::~ItemChangeListener() = default;

void ItemChangeListener::listen()
{
    auto connection = std::make_unique<Connection>(*m_address, m_password);
    connection->backend().listen("vordane_item");
    m_notifier = new QSocketNotifier(qintptr(connection->backend().socket()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ItemChangeListener::readAnnouncements);
    m_connection = std::move(connection);
}

void ItemChangeListener::readAnnouncements()
{
    bool announced = false;
    try {
        announced = m_connection->backend().takeNotifications();
    } catch (const DbError&) {
        lost();
        return;
    }
    if (announced)
        emit changed();
}

void ItemChangeListener::lost()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_connection.reset();
    m_pauseMs = FirstRetryMs;
    m_retry->start(m_pauseMs);
}

void ItemChangeListener::retry()
{
    try {
        listen();
    } catch (const DbError&) {
        delete m_notifier;
        m_notifier = nullptr;
        m_connection.reset();
        m_pauseMs = std::min(m_pauseMs * 2, LongestRetryMs);
        m_retry->start(m_pauseMs);
        return;
    }
    emit changed();
}
