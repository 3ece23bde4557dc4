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
// derivation (PBKDF2, a quarter of a second) is done once per file salt and the raw key
// is kept; later connections key with the raw key and salt, which costs well under a
// millisecond. This is the one piece of process-wide state of the core.
class DatabaseKey
{
public:
    static constexpr const char* EnvironmentVariable = "VORDANE_DB_PASSWORD";
    static constexpr int SaltSize = 16;

    // The cipher settings a file was written with. Current is the engine's defaults
    // (SQLCipher 4: PBKDF2-HMAC-SHA512, 256,000 iterations, HMAC-SHA512, 4 KiB pages),
    // which the engine's own shell opens with the passphrase alone; Legacy is SQLCipher 3
    // (PBKDF2-HMAC-SHA1, 64,000 iterations, HMAC-SHA1, 1 KiB pages), the format of every
    // file made before, opened only to be migrated.
    enum class Format { Current, Legacy };

    static void setPassword(const QString& password);
    static bool hasPassword();
    // Takes the password from the environment when one is set there, and wipes it from
    // the process's environment block; true when a password is known afterwards.
    static bool loadFromEnvironment();
    static QString password();
    // Forgets the password and every derived key, overwriting them first.
    static void clear();

    // The SQLCipher raw-key text ("x'<64 hex key><32 hex salt>'") for `password` and
    // the 16-byte file salt in `format`, derived at the first request for that triple and
    // kept afterwards. Empty when the derivation fails.
    static QByteArray rawKey(const QString& password, const QByteArray& salt, Format format = Format::Current);
    // Sixteen random bytes for the salt of a new file.
    static QByteArray newSalt();
    // How many key derivations this process has run: a kept key costs none.
    static int derivations();
};
