#pragma once

#include <QByteArray>

#include <memory>

class PgSession;

// Idle connections to a server, kept for the next Connection of the process to the same
// address as the same role: a new one costs the server a process of its own and a
// password exchange, which the editor and every short-lived reader would otherwise pay at
// each opening. Only a connection that is idle (no transaction), healthy and in no
// session state of its own (it listens to no channel) is kept, and at most a few.
namespace SessionPool {

// `key` names the address and the role's password (see ServerAddress::poolKey).
std::unique_ptr<PgSession> take(const QByteArray& key);
// Keeps `session` when it may be used again; otherwise it is closed.
void give(const QByteArray& key, std::unique_ptr<PgSession> session) noexcept;

} // namespace SessionPool
