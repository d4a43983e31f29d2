/* The directory walk: lists the matching files of one directory tree, or
 * hands them to the archive listers. */
#include "platform.h"
#include "search.h"
#include "listers.h"

#include <cstring>

/* Joins a directory of cchDir characters, "\" and a text of cchText
 * characters into a buffer of cchBuf characters; FALSE when the result
 * would not fit, so that no cut path is ever used. */
static BOOL JoinPath(PCH pchBuf, size_t cchBuf, PCSZ pchDir, size_t cchDir, PCSZ pchText, size_t cchText,
                     size_t *pcchJoined) {
    size_t cch;

    cch = cchDir + 1 + cchText;
    if (cch >= cchBuf)
        return FALSE;
    if (pchBuf != pchDir)
        memcpy(pchBuf, pchDir, cchDir);
    pchBuf[cchDir] = '\\';
    memcpy(pchBuf + cchDir + 1, pchText, cchText);
    pchBuf[cch] = 0;
    *pcchJoined = cch;
    return TRUE;
}

/* The length of the name a scan returned, from its count where that agrees
 * with the terminator. */
static size_t FoundNameLength(const FILEFINDBUF *pfindbuf) {
    if (pfindbuf->achName[pfindbuf->cchName] == 0)
        return pfindbuf->cchName;
    return strlen(pfindbuf->achName);
}

/* Opens a scan of one entry per call; the scan handle is HDIR_CREATE
 * again when no scan is open afterwards. */
static USHORT FindFirstEntry(PCSZ pszSpec, PHDIR phdir, USHORT usAttribute, PFILEFINDBUF pfindbuf) {
    USHORT cSearch;
    USHORT usResult;

    *phdir = HDIR_CREATE;
    cSearch = 1;
    usResult = DosFindFirst(pszSpec, phdir, usAttribute, pfindbuf, sizeof(*pfindbuf), &cSearch, 0);
    /* A name is used as a text only with its terminator in the buffer. */
    pfindbuf->achName[sizeof(pfindbuf->achName) - 1] = 0;
    return usResult;
}

/* Asks a scan for its next entry. */
static USHORT FindNextEntry(HDIR hdir, PFILEFINDBUF pfindbuf) {
    USHORT cSearch;
    USHORT usResult;

    cSearch = 1;
    usResult = DosFindNext(hdir, pfindbuf, sizeof(*pfindbuf), &cSearch);
    pfindbuf->achName[sizeof(pfindbuf->achName) - 1] = 0;
    return usResult;
}

/* Ends a scan that FindFirstEntry opened. */
static VOID CloseScan(HDIR hdir) {
    if (hdir != HDIR_CREATE)
        DosFindClose(hdir);
}

/* Hands a file the walk of an archive kind found to the listers of its
 * kind; pszNamePart is the spec's name pattern, pszFileName the name found. */
static VOID ListFoundArchive(PCSZ pszSpec, PCSZ pszNamePart, PCSZ pszFileName, PCSZ pszMemberPattern,
                             PCSZ pszArchive, HWND hwndResults) {
    /* The members' lines reach the list a batch at a time. */
    OpenResultBatch(hwndResults);
    /* The tests look at the whole search spec, not the name found: a
     * directory named like an archive kind counts too. */
    for (ULONG i = 0; i < cArchiveKinds; i++)
        if (aArchiveKinds[i].usFormat == 0 && strstr(pszSpec, aArchiveKinds[i].pszWalkPattern + 1) != NULL)
            aArchiveKinds[i].pfnList(pszMemberPattern, pszArchive, hwndResults);
    /* The newer kinds go by the walk's own pattern and the name's ending. */
    ListNewerArchive(pszNamePart, pszFileName, pszMemberPattern, pszArchive, hwndResults);
    CloseResultBatch();
}

/* Walks the tree of one search spec, depth first: the matching files of
 * its directory, then each subdirectory with the same name pattern.
 * Returns the run flag as it stands at the end. */
USHORT FindFiles(PCSZ pszSpec, USHORT usAttribute, HWND hwndResults, PCSZ pszMemberPattern) {
    CHAR szDir[CCHMAXPATH];
    CHAR szName[CCHMAXNAMEPART];
    CHAR szLine[CCHMAXRESULT];
    CHAR szArchive[CCHMAXPATH];
    FILEFINDBUF findbuf;
    HDIR hdir;
    USHORT usResult;
    PCSZ pszSlash;
    size_t cchDir;
    size_t cchName;
    size_t cchLine;

    /* Lets the dialog and the other workers run, once per directory. */
    DosSleep(1);
    FlushAgedResultLines();

    pszSlash = strrchr(pszSpec, '\\');
    if (pszSlash == NULL)
        return (USHORT)fContinueSearch.load();
    cchDir = (size_t)(pszSlash - pszSpec);
    cchName = strlen(pszSlash + 1);
    /* A search spec whose parts do not fit has no directory that could be
     * searched whole: it is treated like one that does not exist. */
    if (cchDir >= sizeof(szDir) || cchName >= sizeof(szName))
        return (USHORT)fContinueSearch.load();
    memcpy(szDir, pszSpec, cchDir);
    szDir[cchDir] = 0;
    memcpy(szName, pszSlash + 1, cchName + 1);

    /* File phase. */
    memset(&findbuf, 0, sizeof(findbuf));
    usResult = FindFirstEntry(pszSpec, &hdir, usAttribute, &findbuf);
    while (usResult == NO_ERROR && fContinueSearch != 0) {
        if (pszMemberPattern[0] == 0) {
            /* A path over 259 characters is not shown at all: cut, it would
             * name another file or none. */
            if (JoinPath(szLine, sizeof(szLine), szDir, cchDir, findbuf.achName, FoundNameLength(&findbuf),
                         &cchLine) &&
                fContinueSearch != 0)
                AddResultLine(hwndResults, szLine, (ULONG)cchLine, MAKELINEINFO(LK_FILE, 0, 0));
        } else if (JoinPath(szArchive, sizeof(szArchive), szDir, cchDir, findbuf.achName,
                            FoundNameLength(&findbuf), &cchLine)) {
            ListFoundArchive(pszSpec, szName, findbuf.achName, pszMemberPattern, szArchive, hwndResults);
        }
        if (fContinueSearch != 0)
            usResult = FindNextEntry(hdir, &findbuf);
    }
    CloseScan(hdir);

    if (fContinueSearch == 0)
        return 0;

    /* Directory phase. */
    if (!JoinPath(szLine, sizeof(szLine), szDir, cchDir, "*.*", 3, &cchLine))
        return (USHORT)fContinueSearch.load();
    usResult = FindFirstEntry(szLine, &hdir, FILE_DIRECTORY, &findbuf);
    while (usResult == NO_ERROR) {
        /* Only plain directories are entered: hidden, system, read-only or
         * archived ones are not, nor ".", ".." and names beginning with ".". */
        if (findbuf.attrFile == FILE_DIRECTORY && findbuf.achName[0] != '.') {
            /* A subdirectory whose search spec would not fit is not entered. */
            if (JoinPath(szLine, sizeof(szLine), szDir, cchDir, findbuf.achName, FoundNameLength(&findbuf),
                         &cchLine) &&
                JoinPath(szLine, sizeof(szLine), szLine, cchLine, szName, cchName, &cchLine))
                FindFiles(szLine, usAttribute, hwndResults, pszMemberPattern);
        }
        if (fContinueSearch == 0)
            break;
        usResult = FindNextEntry(hdir, &findbuf);
    }
    CloseScan(hdir);

    return (USHORT)fContinueSearch.load();
}
