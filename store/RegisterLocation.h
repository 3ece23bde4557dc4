#pragma once

#include "pg/ServerAddress.h"

#include <QString>

#include <memory>
#include <optional>

class Connection;
class DbError;

// Where the register lives: the database file Vordane.db in a folder, or a database on a
// PostgreSQL server. A program decides it once, when it starts (the window once its folder
// is chosen, the command line before its command runs), and hands it down: the
// data-access objects are made from it, and whatever depends on the engine (a file to
// lock, to migrate or to keep an output off) asks it rather than the environment or the
// current folder again.
class RegisterLocation
{
public:
    // The register this process is configured for in the current folder: the server of
    // VORDANE_DB_URL or Vordane.url, or else Vordane.db here. An address that is refused
    // still counts as a server's: the first connection reports the refusal.
    static RegisterLocation resolve();
    static RegisterLocation inFile(const QString& path);
    static RegisterLocation onServer(const ServerAddress& address);

    bool isFile() const noexcept { return !m_server && !m_refusal; }
    bool isServer() const noexcept { return !isFile(); }
    // The database file, as named; empty for a server.
    const QString& file() const noexcept { return m_file; }
    // The database file with every symbolic link on its way resolved (DAL::realPath).
    QString realFile() const;
    // The server's address. Throws DbError for an address that was refused, and for a
    // register in a file.
    const ServerAddress& server() const;
    // A new connection to the register, opened with `password`. Throws DbError.
    std::unique_ptr<Connection> connect(const QString& password) const;

private:
    RegisterLocation() = default;

    QString m_file;
    std::optional<ServerAddress> m_server;
    std::shared_ptr<const DbError> m_refusal; // the configured address, refused
};
