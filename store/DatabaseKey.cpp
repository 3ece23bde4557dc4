#include "DatabaseKey.h"

#include <sqlcipher/sqlite3.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace {

struct DerivedKey
{
    QByteArray password; // UTF-8
    QByteArray salt;
    QByteArray rawKey;
};

// The key derivation SQLCipher applies to a passphrase with its default settings: PBKDF2
// with HMAC-SHA1 (version 3) or HMAC-SHA512 (version 4), iterations as the library says.
struct KdfParameters
{
    const EVP_MD* digest = nullptr;
    int iterations = 0;
};

int pragmaInt(sqlite3* db, const char* sql, int fallback)
{
    sqlite3_stmt* stmt = nullptr;
    int value = fallback;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

KdfParameters kdfParameters()
{
    KdfParameters p;
    sqlite3* db = nullptr;
    int major = 3;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
        // Keying an in-memory database makes the cipher pragmas answer.
        sqlite3_key(db, "probe", 5);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (text)
                major = std::atoi(text);
        }
        sqlite3_finalize(stmt);
        p.iterations = pragmaInt(db, "PRAGMA kdf_iter", major >= 4 ? 256000 : 64000);
    }
    sqlite3_close(db);
    p.digest = major >= 4 ? EVP_sha512() : EVP_sha1();
    if (p.iterations <= 0)
        p.iterations = major >= 4 ? 256000 : 64000;
    return p;
}

struct KeyState
{
    QMutex mutex;
    QString password;
    bool hasPassword = false;
    QList<DerivedKey> derived;
    bool kdfKnown = false;
    KdfParameters kdf;

    void wipe()
    {
        for (DerivedKey& k : derived) {
            OPENSSL_cleanse(k.password.data(), size_t(k.password.size()));
            OPENSSL_cleanse(k.rawKey.data(), size_t(k.rawKey.size()));
        }
        derived.clear();
    }
};

KeyState& state()
{
    static KeyState s;
    return s;
}

} // namespace

void DatabaseKey::setPassword(const QString& password)
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    s.password = password;
    s.hasPassword = true;
}

bool DatabaseKey::hasPassword()
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.hasPassword;
}

bool DatabaseKey::loadFromEnvironment()
{
    const QByteArray value = qgetenv(EnvironmentVariable);
    if (!value.isEmpty())
        setPassword(QString::fromLocal8Bit(value));
    return hasPassword();
}

QString DatabaseKey::password()
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.password;
}

void DatabaseKey::clear()
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    s.password.fill(QChar(u'\0'));
    s.password.clear();
    s.hasPassword = false;
    s.wipe();
}

QByteArray DatabaseKey::rawKey(const QString& password, const QByteArray& salt)
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    const QByteArray pass = password.toUtf8();
    for (const DerivedKey& k : std::as_const(s.derived)) {
        if (k.salt == salt && k.password == pass)
            return k.rawKey;
    }
    if (!s.kdfKnown) {
        s.kdf = kdfParameters();
        s.kdfKnown = true;
    }
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), s.kdf.iterations, s.kdf.digest, int(sizeof key), key) != 1)
        return {};
    QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char*>(key), sizeof key).toHex().toUpper() +
                     salt.toHex().toUpper() + "'";
    OPENSSL_cleanse(key, sizeof key);
    s.derived.append(DerivedKey{pass, salt, raw});
    return raw;
}
