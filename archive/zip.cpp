/* ZIP central-directory lister: reads the end record and the central
 * directory of one archive and lists the members that match. */
#include "archive.h"
#include "search.h"

#include <cstdlib>
#include <cstring>

#define CBZIPENDRECORD 22    /* the end record without its comment */
#define CBZIPLOCATOR 20      /* the ZIP64 end-record locator */
#define CBZIP64RECORD 56     /* the ZIP64 end record without its extensible data */
#define CBZIPDIRHEADER 46    /* a central-directory header without its variable parts */
#define CCHZIPNAMEBUFFER 512 /* stored names shorter than this are copied to the stack */

static const BYTE abEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
static const BYTE abLocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
static const BYTE abZip64Signature[4] = {0x50, 0x4B, 0x06, 0x06};
static const BYTE abDirSignature[4] = {0x50, 0x4B, 0x01, 0x02};

/* Reads a little-endian 16-bit field. */
static ULONG GetZipUShort(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8);
}

/* Reads a little-endian 32-bit field. */
static ULONG GetZipULong(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8) | ((ULONG)pb[2] << 16) | ((ULONG)pb[3] << 24);
}

/* Reads a little-endian 64-bit field. */
static uint64_t GetZipQuad(const BYTE *pb) {
    return (uint64_t)GetZipULong(pb) | ((uint64_t)GetZipULong(pb + 4) << 32);
}

/* Adds the member line of one stored name when its name part matches;
 * achLine holds "PATH--> (" in its first cchPrefix characters. */
static VOID AddZipMemberLine(PCH achLine, size_t cchPrefix, PCSZ pszStoredName, PCSZ pszMemberPattern,
                             HWND hwndResults) {
    // Only "/" separates; the directory part keeps its closing "/".
    size_t cchStored = std::strlen(pszStoredName);
    PCSZ pchSlash = std::strrchr(pszStoredName, '/');
    PCSZ pszNamePart = pchSlash ? pchSlash + 1 : pszStoredName;
    size_t cchDirPart = pchSlash ? (size_t)(pchSlash - pszStoredName + 1) : 0;
    if (!MatchFileName(pszNamePart, pszMemberPattern))
        return;
    // The line reads "PATH--> (DIR/NAME)".
    size_t cchLine = cchPrefix;
    AppendToLine(achLine, &cchLine, pszStoredName, cchDirPart);
    AppendToLine(achLine, &cchLine, "/", 1);
    AppendToLine(achLine, &cchLine, pszNamePart, cchStored - cchDirPart);
    AppendToLine(achLine, &cchLine, ")", 1);
    achLine[cchLine] = '\0';
    AddResultLine(hwndResults, achLine);
}

/* Walks the central directory of an open ZIP archive and adds a member line
 * for each matching entry. */
USHORT ReadZipDirectory(FILE *pfileArchive, PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults) {
    PBYTE pbEnd = (PBYTE)std::malloc(CBZIPENDBUFFER);
    if (!pbEnd)
        return ZIP_NOFIRSTBUFFER;

    off_t cbFile = -1;
    if (fseeko(pfileArchive, 0, SEEK_END) == 0)
        cbFile = ftello(pfileArchive);
    if (cbFile < 0) {
        std::free(pbEnd);
        return ZIP_NOENDRECORD;
    }
    off_t offEndBuffer = cbFile >= CBZIPENDBUFFER ? cbFile - CBZIPENDBUFFER : 0;
    size_t cbEnd = 0;
    if (fseeko(pfileArchive, offEndBuffer, SEEK_SET) == 0)
        cbEnd = std::fread(pbEnd, 1, (size_t)(cbFile - offEndBuffer), pfileArchive);

    // The record nearest the end is the one; it must hold every field read.
    size_t ibRecord = 0;
    bool fFound = false;
    for (size_t ib = cbEnd >= 4 ? cbEnd - 3 : 0; ib-- > 0;) {
        if (std::memcmp(pbEnd + ib, abEndSignature, 4) == 0) {
            ibRecord = ib;
            fFound = true;
            break;
        }
    }
    if (!fFound || cbEnd - ibRecord < 20) {
        std::free(pbEnd);
        return ZIP_NOENDRECORD;
    }
    uint64_t cEntries = GetZipUShort(pbEnd + ibRecord + 8);
    uint64_t offDirectory = GetZipULong(pbEnd + ibRecord + 16);

    // A saturated count or offset with the locator just before the record
    // means the real values are in the ZIP64 end record.
    if ((cEntries == 0xFFFF || offDirectory == 0xFFFFFFFFUL) && ibRecord >= CBZIPLOCATOR &&
        std::memcmp(pbEnd + ibRecord - CBZIPLOCATOR, abLocatorSignature, 4) == 0) {
        uint64_t offZip64 = GetZipQuad(pbEnd + ibRecord - CBZIPLOCATOR + 8);
        BYTE abZip64[CBZIP64RECORD];
        size_t cbZip64 = 0;
        if (offZip64 <= (uint64_t)cbFile && fseeko(pfileArchive, (off_t)offZip64, SEEK_SET) == 0)
            cbZip64 = std::fread(abZip64, 1, sizeof abZip64, pfileArchive);
        if (cbZip64 < sizeof abZip64 || std::memcmp(abZip64, abZip64Signature, 4) != 0) {
            std::free(pbEnd);
            return ZIP_BADDIRECTORY;
        }
        cEntries = GetZipQuad(abZip64 + 24);
        offDirectory = GetZipQuad(abZip64 + 48);
    }
    std::free(pbEnd);

    if (cEntries == 0)
        return ZIP_DONE;
    if (offDirectory > (uint64_t)cbFile)
        return ZIP_BADDIRECTORY;
    // The tail runs from the directory's start to the end of the file.
    uint64_t cbTail = (uint64_t)cbFile - offDirectory;
    if (cbTail > CBZIPMAXTAIL)
        return ZIP_NOSECONDBUFFER;
    PBYTE pbTail = (PBYTE)std::malloc(cbTail > 0 ? (size_t)cbTail : 1);
    if (!pbTail)
        return ZIP_NOSECONDBUFFER;
    size_t cbTailRead = 0;
    if (fseeko(pfileArchive, (off_t)offDirectory, SEEK_SET) == 0)
        cbTailRead = std::fread(pbTail, 1, (size_t)cbTail, pfileArchive);

    // Every line begins with the archive's path.
    CHAR achLine[CCHMAXRESULT];
    size_t cchPrefix = 0;
    AppendToLine(achLine, &cchPrefix, pszArchivePath, std::strlen(pszArchivePath));
    AppendToLine(achLine, &cchPrefix, "--> (", 5);
    // Most names fit a buffer here; a longer one gets a block of its own.
    CHAR achName[CCHZIPNAMEBUFFER];

    USHORT usResult = ZIP_DONE;
    size_t ibHeader = 0;
    for (uint64_t iEntry = 0; iEntry < cEntries; iEntry++) {
        if (!fContinueSearch)
            break;
        // Every length is checked against the bytes the read delivered.
        if (cbTailRead - ibHeader < CBZIPDIRHEADER ||
            std::memcmp(pbTail + ibHeader, abDirSignature, 4) != 0) {
            usResult = ZIP_BADDIRECTORY;
            break;
        }
        size_t cchName = GetZipUShort(pbTail + ibHeader + 28);
        size_t cbHeader = CBZIPDIRHEADER + cchName + GetZipUShort(pbTail + ibHeader + 30) +
                          GetZipUShort(pbTail + ibHeader + 32);
        if (cbTailRead - ibHeader < cbHeader) {
            usResult = ZIP_BADDIRECTORY;
            break;
        }
        PSZ pszName = cchName < sizeof achName ? achName : (PSZ)std::malloc(cchName + 1);
        if (!pszName) {
            usResult = ZIP_NOSECONDBUFFER;
            break;
        }
        std::memcpy(pszName, pbTail + ibHeader + CBZIPDIRHEADER, cchName);
        pszName[cchName] = '\0';
        ibHeader += cbHeader;
        AddZipMemberLine(achLine, cchPrefix, pszName, pszMemberPattern, hwndResults);
        if (pszName != achName)
            std::free(pszName);
    }
    std::free(pbTail);
    return usResult;
}

/* Lists the matching members of one ZIP archive, or its error line. */
VOID ListZipArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    FILE *pfileArchive = PlatformOpenFile(pszArchivePath, "rb");
    if (!pfileArchive)
        return;
    USHORT usResult = ReadZipDirectory(pfileArchive, pszArchivePath, pszMemberPattern, hwndResults);
    PCSZ pszMessage = nullptr;
    switch (usResult) {
    case ZIP_NOFIRSTBUFFER:
        pszMessage = "ZipFile Error - Memory Error in allocation for the first buffer";
        break;
    case ZIP_NOSECONDBUFFER:
        pszMessage = "ZipFile Error - Memory Error in allocation for the second buffer";
        break;
    case ZIP_NOENDRECORD:
        pszMessage = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
        break;
    case ZIP_BADDIRECTORY:
        pszMessage = "ZipFile Error -  Bad \"Central Directory\" record!";
        break;
    }
    if (pszMessage) {
        CHAR achLine[CCHMAXRESULT];
        std::snprintf(achLine, sizeof achLine, "%s%s", pszMessage, pszArchivePath);
        AddResultLine(hwndResults, achLine);
        // Without memory for 2 KiB nothing else will work either.
        if (usResult == ZIP_NOFIRSTBUFFER)
            fContinueSearch = 0;
    }
    std::fclose(pfileArchive);
}
