// Member names of the newer archive kinds through the host's archive
// library, read through the caller's own reading: names only, nothing
// extracted, no passphrase ever asked for.
#include "kernel_internal.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

struct _ARCREADER {
    struct archive *pa = nullptr;
    PFNARCREAD pfnRead = nullptr;
    PFNARCSEEK pfnSeek = nullptr;
    PVOID pvUser = nullptr;
};

namespace {

// The library turns the DOS times of CAB and RAR members into its own with
// mktime, which, with TZ unset, looks at the zone file again for every
// member: 3,036 stats for a CAB of 3,000 members, 37 with TZ set. Naming
// the zone file glibc takes anyway makes it read once. Set before main runs,
// while the program has a single thread, so that no getenv races with it.
const bool gfZoneNamed = [] {
    if (!std::getenv("TZ")) {
        setenv("TZ", ":/etc/localtime", 0);
    }
    return true;
}();

// A damaged archive may give one unusable entry after another: this many in
// a row end the listing as a bad header.
constexpr int kcMaxSkippedEntries = 64;

// The library converts the names it decodes (UTF-16, Joliet, flagged UTF-8)
// into the calling thread's locale; in a UTF-8 locale they come out whole
// instead of failing to convert.
locale_t Utf8Locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// The UTF-8 locale for the library's calls on this thread, for as long as
// the object lives; the thread's own locale afterwards.
class InUtf8Locale {
  public:
    InUtf8Locale() : locOld_(Utf8Locale() ? uselocale(Utf8Locale()) : static_cast<locale_t>(nullptr)) {}
    ~InUtf8Locale() {
        if (locOld_) {
            uselocale(locOld_);
        }
    }
    InUtf8Locale(const InUtf8Locale &) = delete;
    InUtf8Locale &operator=(const InUtf8Locale &) = delete;

  private:
    locale_t locOld_;
};

la_ssize_t ReadProxy(struct archive *, void *pv, const void **ppvBlock) {
    auto *par = static_cast<_ARCREADER *>(pv);
    LONG cb = par->pfnRead(par->pvUser, ppvBlock);
    return cb < 0 ? ARCHIVE_FATAL : cb;
}

la_int64_t SeekProxy(struct archive *, void *pv, la_int64_t off, int iWhence) {
    auto *par = static_cast<_ARCREADER *>(pv);
    int64_t offNew = par->pfnSeek(par->pvUser, off, iWhence);
    return offNew < 0 ? ARCHIVE_FATAL : offNew;
}

// Skips member data by moving the reading on; 0 (nothing skipped, so the
// library reads over it) when the reading cannot move.
la_int64_t SkipProxy(struct archive *, void *pv, la_int64_t cb) {
    auto *par = static_cast<_ARCREADER *>(pv);
    return par->pfnSeek(par->pvUser, cb, SEEK_CUR) < 0 ? 0 : cb;
}

// Lets the reader take the archives of one format, and only those.
int SupportFormat(struct archive *pa, USHORT usFormat) {
    switch (usFormat) {
    case ARCFMT_7Z:
        return archive_read_support_format_7zip(pa);
    case ARCFMT_RAR:
        if (archive_read_support_format_rar(pa) != ARCHIVE_OK) {
            return ARCHIVE_FATAL;
        }
        return archive_read_support_format_rar5(pa);
    case ARCFMT_CAB:
        return archive_read_support_format_cab(pa);
    case ARCFMT_ISO:
        return archive_read_support_format_iso9660(pa);
    case ARCFMT_TAR:
        // Only the decompressors built into the library: one that would
        // start an outside program (a warning here) is not wanted.
        for (int (*pfn)(struct archive *) :
             {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
              archive_read_support_filter_xz, archive_read_support_filter_lzma,
              archive_read_support_filter_lzip, archive_read_support_filter_zstd}) {
            if (pfn(pa) != ARCHIVE_OK) {
                return ARCHIVE_FATAL;
            }
        }
        return archive_read_support_format_tar(pa);
    default:
        return ARCHIVE_FATAL;
    }
}

// The result for a reading the library gave up on.
USHORT FailureOf(struct archive *pa, bool fOpening) {
    const char *pszError = archive_error_string(pa);
    if (archive_errno(pa) == ENOMEM) {
        return ARCR_NOMEMORY;
    }
    if (pszError && strcasestr(pszError, "encrypt")) {
        return ARCR_ENCRYPTED;
    }
    if (fOpening && pszError && std::strncmp(pszError, "Unrecognized archive format", 27) == 0) {
        return ARCR_NOFORMAT;
    }
    return ARCR_BADHEADER;
}

} // namespace

USHORT PlatformOpenArchive(USHORT usFormat, PFNARCREAD pfnRead, PFNARCSEEK pfnSeek, PVOID pvUser,
                           HARCHIVE *phar) {
    *phar = nullptr;
    auto *par = new (std::nothrow) _ARCREADER;
    if (!par) {
        return ARCR_NOMEMORY;
    }
    par->pfnRead = pfnRead;
    par->pfnSeek = pfnSeek;
    par->pvUser = pvUser;
    par->pa = archive_read_new();
    if (!par->pa) {
        delete par;
        return ARCR_NOMEMORY;
    }
    USHORT usResult = ARCR_OK;
    InUtf8Locale utf8;
    if (SupportFormat(par->pa, usFormat) != ARCHIVE_OK) {
        usResult = ARCR_NOFORMAT;
    } else {
        archive_read_set_callback_data(par->pa, par);
        archive_read_set_read_callback(par->pa, ReadProxy);
        archive_read_set_seek_callback(par->pa, SeekProxy);
        archive_read_set_skip_callback(par->pa, SkipProxy);
        if (archive_read_open1(par->pa) != ARCHIVE_OK) {
            usResult = FailureOf(par->pa, true);
        }
    }
    if (usResult != ARCR_OK) {
        archive_read_free(par->pa);
        delete par;
        return usResult;
    }
    *phar = par;
    return ARCR_OK;
}

USHORT PlatformNextArchiveName(HARCHIVE har, PCSZ *ppchName, size_t *pcchName) {
    InUtf8Locale utf8;
    for (int cSkipped = 0; cSkipped < kcMaxSkippedEntries;) {
        struct archive_entry *pentry = nullptr;
        int iResult = archive_read_next_header(har->pa, &pentry);
        if (iResult == ARCHIVE_EOF) {
            return ARCR_END;
        }
        if (iResult == ARCHIVE_FATAL) {
            return FailureOf(har->pa, false);
        }
        if (iResult != ARCHIVE_OK && iResult != ARCHIVE_WARN) {
            cSkipped++;
            continue;
        }
        // A name the library could not convert has no text at all; the
        // stored bytes come first, as the old kinds show them.
        const char *pszName = archive_entry_pathname(pentry);
        if (!pszName) {
            pszName = archive_entry_pathname_utf8(pentry);
        }
        if (!pszName || pszName[0] == '\0') {
            cSkipped++;
            continue;
        }
        *ppchName = pszName;
        *pcchName = std::strlen(pszName);
        return ARCR_OK;
    }
    return ARCR_BADHEADER;
}

VOID PlatformCloseArchive(HARCHIVE har) {
    if (!har) {
        return;
    }
    archive_read_free(har->pa);
    delete har;
}
