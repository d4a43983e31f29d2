// Member names of the newer archive kinds through the host's archive
// library, read through the caller's own reading: names only, nothing
// extracted, no passphrase ever asked for.
#include "kernel_internal.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

struct _ARCREADER {
    struct archive *pa = nullptr;
    PFNARCREAD pfnRead = nullptr;
    PFNARCSEEK pfnSeek = nullptr;
    PVOID pvUser = nullptr;
    int64_t cbFile = -1;    // the archive's size, -1 when the reading cannot say
    uint64_t cbBudget = 0;  // the most its decompressed bytes may come to
    uint64_t cbStepped = 0; // member data passed over in steps so far
    bool fInData = false;   // the last name's data is still to be passed over
    bool fSeekRar5 = false; // a RAR 5 archive that says it is not solid
};

namespace {

// An archive may decompress to this many times its own size, and to this
// much at least, before it is taken for one made to hold the search.
constexpr uint64_t kcBudgetFactor = 1000;
std::atomic<uint64_t> gcbBudgetFloor{uint64_t{1} << 30};

// Decompressed member data passed over in one step between two looks at
// the caller's run flag: a few milliseconds of the fastest decompressor.
constexpr size_t kcbDataStep = 1 << 20;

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

// Skips member data by moving the reading on, never past the archive's
// end, so that the library finds data cut short; 0 (nothing skipped, so the
// library reads over it) when the reading cannot move.
la_int64_t SkipProxy(struct archive *, void *pv, la_int64_t cb) {
    auto *par = static_cast<_ARCREADER *>(pv);
    int64_t offFrom = par->pfnSeek(par->pvUser, 0, SEEK_CUR);
    if (offFrom < 0) {
        return 0;
    }
    int64_t offTo = par->cbFile < 0 ? offFrom + cb : std::min<int64_t>(offFrom + cb, par->cbFile);
    return par->pfnSeek(par->pvUser, offTo, SEEK_SET) < 0 ? 0 : offTo - offFrom;
}

// The archive's size through the caller's reading, which is left at its
// start; -1 when it cannot say.
int64_t SizeOfReading(const _ARCREADER &ar) {
    int64_t cb = ar.pfnSeek(ar.pvUser, 0, SEEK_END);
    return ar.pfnSeek(ar.pvUser, 0, SEEK_SET) == 0 ? cb : -1;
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

// TRUE when the data of the member last named can only be passed over by
// decompressing it: in a compressed tar, and in a solid RAR 5 archive, where
// the library passes over a member by unpacking it. Elsewhere (7Z and CAB
// folders, solid or not, RAR 4, ISO, plain tar) the library only moves on
// while names are all that is read.
bool MustDecompressToPass(const _ARCREADER &ar) {
    return archive_filter_code(ar.pa, 0) != ARCHIVE_FILTER_NONE ||
           (archive_format(ar.pa) == ARCHIVE_FORMAT_RAR_V5 && !ar.fSeekRar5);
}

// Passes over the data of the member last named. Data that need not be
// decompressed is skipped by moving the reading; data that must be goes by
// in steps, and the archive's decompressed bytes are held to its budget.
// ARCR_OK when the data is behind, ARCR_PENDING after a step.
USHORT PassOverData(_ARCREADER &ar) {
    if (!MustDecompressToPass(ar)) {
        ar.fInData = false;
        int iResult = archive_read_data_skip(ar.pa);
        return iResult == ARCHIVE_OK || iResult == ARCHIVE_WARN ? ARCR_OK : FailureOf(ar.pa, false);
    }
    for (size_t cbStep = 0; cbStep < kcbDataStep;) {
        const void *pvBlock;
        size_t cbBlock;
        la_int64_t offBlock;
        int iResult = archive_read_data_block(ar.pa, &pvBlock, &cbBlock, &offBlock);
        if (iResult == ARCHIVE_EOF) {
            ar.fInData = false;
            return ARCR_OK;
        }
        if (iResult < ARCHIVE_WARN) {
            return FailureOf(ar.pa, false);
        }
        // A filter counts what it decompressed; a format's own unpacking is
        // counted by the data it hands out.
        ar.cbStepped += cbBlock;
        if (std::max<uint64_t>(archive_filter_bytes(ar.pa, 0), ar.cbStepped) > ar.cbBudget) {
            return ARCR_TOOLARGE;
        }
        cbStep += std::max<size_t>(cbBlock, 1);
    }
    return ARCR_PENDING;
}

// Reads a RAR 5 number (7 bits a byte, low first) at *pib of cb bytes;
// false when it runs past them.
bool ReadRar5Number(const BYTE *pb, size_t cb, size_t *pib, uint64_t *pu) {
    *pu = 0;
    for (int iShift = 0; *pib < cb && iShift < 64; iShift += 7) {
        BYTE b = pb[(*pib)++];
        *pu |= static_cast<uint64_t>(b & 0x7F) << iShift;
        if (!(b & 0x80)) {
            return true;
        }
    }
    return false;
}

// TRUE when the reading's first block holds a RAR 5 archive whose main
// header says it is not solid; the reading is left at its start. A RAR 5
// archive not understood here is taken as solid, so that its data never
// escapes the budget.
bool IsSeekableRar5(const _ARCREADER &ar) {
    static const BYTE abMark[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    const VOID *pvBlock = nullptr;
    LONG cb = ar.pfnRead(ar.pvUser, &pvBlock);
    bool fSeekable = false;
    if (cb > 12 && std::memcmp(pvBlock, abMark, sizeof abMark) == 0) {
        // CRC, header size, type 1, header flags, their extra and data
        // sizes, then the archive's flags, of which 4 is "solid".
        const BYTE *pb = static_cast<const BYTE *>(pvBlock);
        size_t ib = sizeof abMark + 4;
        uint64_t cbHeader = 0, uType = 0, fHeader = 0, uSkipped = 0, fArchive = 0;
        bool fRead = ReadRar5Number(pb, cb, &ib, &cbHeader) && ReadRar5Number(pb, cb, &ib, &uType) &&
                     ReadRar5Number(pb, cb, &ib, &fHeader) && uType == 1;
        for (uint64_t fField : {uint64_t{1}, uint64_t{2}}) {
            fRead = fRead && (!(fHeader & fField) || ReadRar5Number(pb, cb, &ib, &uSkipped));
        }
        fSeekable = fRead && ReadRar5Number(pb, cb, &ib, &fArchive) && !(fArchive & 4);
    }
    return ar.pfnSeek(ar.pvUser, 0, SEEK_SET) == 0 && fSeekable;
}

} // namespace

void plat::kernel::SetDecompressFloor(uint64_t cb) {
    gcbBudgetFloor = cb;
}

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
    par->cbFile = SizeOfReading(*par);
    uint64_t cbScaled = par->cbFile > 0 ? static_cast<uint64_t>(par->cbFile) * kcBudgetFactor : 0;
    par->cbBudget = std::max(cbScaled, gcbBudgetFloor.load());
    par->fSeekRar5 = usFormat == ARCFMT_RAR && IsSeekableRar5(*par);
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
    if (har->fInData) {
        USHORT usResult = PassOverData(*har);
        if (usResult != ARCR_OK) {
            return usResult;
        }
    }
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
        har->fInData = true;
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
