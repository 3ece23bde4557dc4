#include "DatabaseKey.h"

#include "Owners.h"

#include "DbError.h"

#include <sqlcipher/sqlite3.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct DerivedKey
{
    QByteArray password; // UTF-8
    QByteArray salt;
    DatabaseKey::Format format;
    QByteArray rawKey;
};

// The key derivation SQLCipher applies to a passphrase in a format.
struct KdfParameters
{
    const EVP_MD* digest = nullptr;
    int iterations = 0;
};

QByteArray pragmaText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const SqliteStatement stmt(raw);
    if (rc != SQLITE_OK || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return {};
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
}

// The engine's own defaults, read from the library: the file a new connection writes with
// a passphrase, and the one the stock shell reads with PRAGMA key alone. A library whose
// defaults this code cannot reproduce is refused rather than half used.
KdfParameters currentParameters()
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    const SqliteHandle db(raw);
    // The cipher pragmas answer only on a keyed connection.
    if (rc != SQLITE_OK || sqlite3_key(db.get(), "probe", 5) != SQLITE_OK)
        throw DbError(ErrorCode::DataError, QStringLiteral("Библиотека SQLCipher не поддерживает шифрование"));
    KdfParameters p;
    p.iterations = pragmaText(db.get(), "PRAGMA cipher_default_kdf_iter").toInt();
    const QByteArray algorithm = pragmaText(db.get(), "PRAGMA cipher_default_kdf_algorithm");
    if (algorithm == "PBKDF2_HMAC_SHA512")
        p.digest = EVP_sha512();
    else if (algorithm == "PBKDF2_HMAC_SHA256")
        p.digest = EVP_sha256();
    else if (algorithm == "PBKDF2_HMAC_SHA1")
        p.digest = EVP_sha1();
    if (!p.digest || p.iterations <= 0)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("Неизвестные параметры шифрования библиотеки SQLCipher (%1, %2)")
                          .arg(QString::fromLatin1(algorithm))
                          .arg(p.iterations));
    return p;
}

struct KeyState
{
    QMutex mutex;
    QString password;
    bool hasPassword = false;
    QList<DerivedKey> derived;
    bool kdfKnown = false;
    KdfParameters current;
    int derivations = 0;

    // What is still held at the end of the process is overwritten before it is freed.
    ~KeyState()
    {
        forgetPassword();
        wipe();
    }

    void wipe()
    {
        for (DerivedKey& k : derived) {
            OPENSSL_cleanse(k.password.data(), size_t(k.password.size()));
            OPENSSL_cleanse(k.rawKey.data(), size_t(k.rawKey.size()));
        }
        derived.clear();
    }
    void forgetPassword()
    {
        // Overwritten in place where this object holds the only copy of the text.
        if (!password.isEmpty() && !password.isDetached())
            password = QString();
        OPENSSL_cleanse(password.data(), size_t(password.size()) * sizeof(QChar));
        password.clear();
        hasPassword = false;
    }
};

KeyState& state()
{
    static KeyState s;
    return s;
}

void cleanse(QByteArray& bytes)
{
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace

void DatabaseKey::setPassword(const QString& password)
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    s.forgetPassword();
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
    if (char* value = std::getenv(EnvironmentVariable); value && *value) {
        setPassword(QString::fromLocal8Bit(value));
        // The text stays readable in /proc/PID/environ while the process lives unless it is
        // overwritten where the environment block holds it.
        OPENSSL_cleanse(value, std::strlen(value));
        qunsetenv(EnvironmentVariable);
    }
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
    s.forgetPassword();
    s.wipe();
}

QByteArray DatabaseKey::rawKey(const QString& password, const QByteArray& salt, Format format)
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    QByteArray pass = password.toUtf8();
    for (const DerivedKey& k : std::as_const(s.derived)) {
        if (k.salt == salt && k.format == format && k.password == pass) {
            cleanse(pass);
            return k.rawKey;
        }
    }
    KdfParameters kdf;
    if (format == Format::Legacy) {
        kdf = {EVP_sha1(), 64000};
    } else {
        if (!s.kdfKnown) {
            s.current = currentParameters();
            s.kdfKnown = true;
        }
        kdf = s.current;
    }
    unsigned char key[32];
    ++s.derivations;
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), kdf.iterations, kdf.digest, int(sizeof key), key) != 1) {
        cleanse(pass);
        return {};
    }
    QByteArray hex = QByteArray(reinterpret_cast<const char*>(key), sizeof key).toHex().toUpper();
    OPENSSL_cleanse(key, sizeof key);
    QByteArray raw = "x'" + hex + salt.toHex().toUpper() + "'";
    cleanse(hex);
    s.derived.append(DerivedKey{pass, salt, format, raw});
    return raw;
}

QByteArray DatabaseKey::newSalt()
{
    QByteArray salt(SaltSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SaltSize) != 1)
        throw DbError(ErrorCode::DataError,
                      QStringLiteral("Не удалось получить случайные данные для ключа базы данных"));
    return salt;
}

int DatabaseKey::derivations()
{
    KeyState& s = state();
    QMutexLocker lock(&s.mutex);
    return s.derivations;
}
