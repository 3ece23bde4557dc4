/* A preloaded stand-in for an older SQLCipher library, for the start-up check: the
 * library's answer to PRAGMA cipher_version becomes the text of VORDANE_FAKE_SQLCIPHER
 * ("4.5.6 community" when unset, nothing at all when set empty). Every other statement
 * goes to the real library, so a program that passes the check works as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*prepare_fn)(void*, const char*, int, void**, const char**);

int sqlite3_prepare_v2(void* db, const char* sql, int bytes, void** statement, const char** tail)
{
    static prepare_fn real;
    if (!real)
        real = (prepare_fn)dlsym(RTLD_NEXT, "sqlite3_prepare_v2");
    if (sql && strcmp(sql, "PRAGMA cipher_version") == 0) {
        const char* fake = getenv("VORDANE_FAKE_SQLCIPHER");
        char replaced[256];
        if (fake && !*fake)
            return real(db, "SELECT 1 WHERE 0", -1, statement, tail);
        /* The text is a constant of the test: no quote to escape. */
        snprintf(replaced, sizeof replaced, "SELECT '%s'", fake ? fake : "4.5.6 community");
        return real(db, replaced, -1, statement, tail);
    }
    return real(db, sql, bytes, statement, tail);
}
