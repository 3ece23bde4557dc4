#pragma once

#include <QByteArray>
#include <QString>

// The database password and what is derived from it, for this process.
//
// The password is a setting: the program takes it from the environment variable
// VORDANE_DB_PASSWORD, or asks the operator once, and hands it here. It is held in
// memory only: never logged, shown, written to a file or put in an error message.
//
// Every object of the program opens its own connection, so the passphrase's key
// derivation (PBKDF2, tens of milliseconds) is done once per file salt and the raw key
// is kept; later connections key with the raw key and salt, which costs well under a
// millisecond. This is the one piece of process-wide state of the core.
class DatabaseKey
{
public:
    static constexpr const char* EnvironmentVariable = "VORDANE_DB_PASSWORD";

    static void setPassword(const QString& password);
    static bool hasPassword();
    // Takes the password from the environment when one is set there; true when a
    // password is known afterwards.
    static bool loadFromEnvironment();
    static QString password();
    static void clear();

    // The SQLCipher raw-key text ("x'<key><salt>'") for `password` and the 16-byte file
    // salt, derived at the first request for that pair and kept afterwards.
    static QByteArray rawKey(const QString& password, const QByteArray& salt);
};
