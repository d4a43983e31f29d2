/* LZH header walker: steps from member header to member header through one
 * archive and lists the members that match. */
#include "archive.h"
#include "search.h"

#include <cstdlib>
#include <cstring>

#define CBLZHCOMMON 22   /* bytes every header level has in front of its own fields */
#define CBLZHLEVEL2 26   /* the fixed part of a level-2 header */
#define CBLZHLEVEL3 32   /* the fixed part of a level-3 header */
#define LZHEXT_NAME 0x01 /* the extended header that holds the file name */
#define CCHMAXLZHNAME 0xFFFFUL

/* Reads a little-endian 16-bit field. */
static ULONG GetLzhUShort(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8);
}

/* Reads a little-endian 32-bit field. */
static ULONG GetLzhULong(const BYTE *pb) {
    return (ULONG)pb[0] | ((ULONG)pb[1] << 8) | ((ULONG)pb[2] << 16) | ((ULONG)pb[3] << 24);
}

/* Reads cch name bytes at the current position into a new zero-terminated
 * block; NULL when the block cannot be had or the read comes up short. */
static PSZ ReadLzhName(FILE *pfileArchive, size_t cch) {
    PSZ psz = (PSZ)std::malloc(cch + 1);
    if (!psz)
        return nullptr;
    if (std::fread(psz, 1, cch, pfileArchive) != cch) {
        std::free(psz);
        return nullptr;
    }
    psz[cch] = '\0';
    return psz;
}

/* Walks the chain of extended headers that starts at the current position,
 * cbNext being the size of the first, and takes the file name from it.
 * Returns false when a header is damaged, cut short or passes offLimit. */
static bool ReadLzhExtHeaders(FILE *pfileArchive, uint64_t cbNext, size_t cbSizeField, uint64_t offLimit,
                              PSZ *ppszName) {
    off_t offExt = ftello(pfileArchive);
    if (offExt < 0)
        return false;
    while (cbNext != 0) {
        // Each header holds its type, its data and the next header's size.
        if (cbNext < 1 + cbSizeField || (uint64_t)offExt + cbNext > offLimit)
            return false;
        BYTE bType = 0;
        if (std::fread(&bType, 1, 1, pfileArchive) != 1)
            return false;
        uint64_t cbData = cbNext - 1 - cbSizeField;
        if (bType == LZHEXT_NAME) {
            if (cbData > CCHMAXLZHNAME)
                return false;
            PSZ pszName = ReadLzhName(pfileArchive, (size_t)cbData);
            if (!pszName)
                return false;
            std::free(*ppszName);
            *ppszName = pszName;
        } else if (fseeko(pfileArchive, (off_t)cbData, SEEK_CUR) != 0) {
            return false;
        }
        BYTE abSize[4];
        if (std::fread(abSize, 1, cbSizeField, pfileArchive) != cbSizeField)
            return false;
        offExt += (off_t)cbNext;
        cbNext = cbSizeField == 2 ? GetLzhUShort(abSize) : GetLzhULong(abSize);
    }
    return true;
}

/* Reads the LZH member header at the current position of an archive of
 * cbFile bytes into pbHeader and leaves the stream at the next header. */
PSZ ReadLzhHeader(FILE *pfileArchive, PBYTE pbHeader, off_t cbFile) {
    off_t offStart = ftello(pfileArchive);
    if (offStart < 0)
        return nullptr;
    size_t cbRead = std::fread(pbHeader, 1, CBLZHCOMMON, pfileArchive);
    if (cbRead == 0)
        return nullptr;
    // A zero size byte is the end mark, but a level-2 header's 16-bit size
    // may have a zero low byte.
    if (pbHeader[0] == 0 && !(cbRead > 20 && pbHeader[20] == 2))
        return nullptr;
    if (cbRead < CBLZHCOMMON)
        return nullptr;

    uint64_t cbPacked = GetLzhULong(pbHeader + 7);
    uint64_t offHeaderEnd = 0; // where the header, extended headers included, ends
    uint64_t cbFirstExt = 0;
    size_t cbSizeField = 2;
    PSZ pszName = nullptr;
    switch (pbHeader[20]) {
    case 0:
    case 1: {
        size_t cchName = pbHeader[21];
        size_t cbBase = (size_t)pbHeader[0] + 2;
        // Name and CRC; level 1 adds the system byte and the first extension size.
        size_t cbLeast = 24 + cchName + (pbHeader[20] == 1 ? 3 : 0);
        if (cbBase < cbLeast || (uint64_t)offStart + cbBase > (uint64_t)cbFile)
            return nullptr;
        pszName = ReadLzhName(pfileArchive, cchName);
        if (!pszName)
            return nullptr;
        offHeaderEnd = (uint64_t)offStart + cbBase;
        if (pbHeader[20] == 1) {
            BYTE abSize[2];
            if (fseeko(pfileArchive, (off_t)offHeaderEnd - 2, SEEK_SET) != 0 ||
                std::fread(abSize, 1, 2, pfileArchive) != 2) {
                std::free(pszName);
                return nullptr;
            }
            cbFirstExt = GetLzhUShort(abSize);
            // Level 1's packed size counts the extended headers as well.
            uint64_t offDataEnd = offHeaderEnd + cbPacked;
            if (!ReadLzhExtHeaders(pfileArchive, cbFirstExt, 2,
                                   offDataEnd < (uint64_t)cbFile ? offDataEnd : (uint64_t)cbFile, &pszName)) {
                std::free(pszName);
                return nullptr;
            }
        }
        break;
    }
    case 2:
    case 3: {
        size_t cbFixed = pbHeader[20] == 2 ? CBLZHLEVEL2 : CBLZHLEVEL3;
        if (std::fread(pbHeader + CBLZHCOMMON, 1, cbFixed - CBLZHCOMMON, pfileArchive) !=
            cbFixed - CBLZHCOMMON)
            return nullptr;
        uint64_t cbTotal;
        if (pbHeader[20] == 2) {
            cbTotal = GetLzhUShort(pbHeader);
            cbFirstExt = GetLzhUShort(pbHeader + 24);
        } else {
            // Level 3 keeps its word size in front and 32-bit sizes behind.
            if (GetLzhUShort(pbHeader) != 4)
                return nullptr;
            cbTotal = GetLzhULong(pbHeader + 24);
            cbFirstExt = GetLzhULong(pbHeader + 28);
            cbSizeField = 4;
        }
        if (cbTotal < cbFixed || (uint64_t)offStart + cbTotal > (uint64_t)cbFile)
            return nullptr;
        offHeaderEnd = (uint64_t)offStart + cbTotal;
        if (!ReadLzhExtHeaders(pfileArchive, cbFirstExt, cbSizeField, offHeaderEnd, &pszName)) {
            std::free(pszName);
            return nullptr;
        }
        break;
    }
    default:
        return nullptr;
    }
    if (!pszName) {
        // A header without a name extension, such as a directory's.
        pszName = (PSZ)std::malloc(1);
        if (!pszName)
            return nullptr;
        pszName[0] = '\0';
    }

    // The data follows the header; a position past the end of the file
    // makes the next read deliver nothing.
    uint64_t offNext = offHeaderEnd + cbPacked;
    if (fseeko(pfileArchive, (off_t)offNext, SEEK_SET) != 0) {
        std::free(pszName);
        return nullptr;
    }
    return pszName;
}

/* Lists the matching members of one LZH archive. */
VOID ListLzhArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults) {
    CHAR achLine[CCHMAXRESULT];
    FILE *pfileArchive = PlatformOpenFile(pszArchivePath, "rb");
    if (!pfileArchive) {
        std::snprintf(achLine, sizeof achLine, "LzhFile Error - Unable to open - %s", pszArchivePath);
        AddResultLine(hwndResults, achLine);
        return;
    }
    off_t cbFile = -1;
    if (fseeko(pfileArchive, 0, SEEK_END) == 0)
        cbFile = ftello(pfileArchive);
    if (cbFile >= 0 && fseeko(pfileArchive, 0, SEEK_SET) == 0) {
        BYTE abHeader[CBLZHHEADER];
        PSZ pszName;
        while ((pszName = ReadLzhHeader(pfileArchive, abHeader, cbFile)) != nullptr) {
            if (!fContinueSearch) {
                std::free(pszName);
                break;
            }
            // Only "\" separates; the stored directories are not shown.
            PCSZ pchBackslash = std::strrchr(pszName, '\\');
            PCSZ pszNamePart = pchBackslash ? pchBackslash + 1 : pszName;
            if (MatchFileName(pszNamePart, pszMemberPattern)) {
                BuildMemberLine(achLine, pszArchivePath, pszNamePart);
                AddResultLine(hwndResults, achLine);
            }
            std::free(pszName);
        }
    }
    std::fclose(pfileArchive);
}
