/* Building result lines for the listers. */
#include "platform.h"
#include "resultline.h"

#include <cstring>

/* Appends cch characters at pch to the line of *pcchLine characters in
 * achLine as far as a line of CCHMAXRESULT - 1 characters has room: the
 * cut snprintf makes, keeping the start. */
VOID AppendToLine(PCH achLine, size_t *pcchLine, const CHAR *pch, size_t cch) {
    size_t cchRoom = CCHMAXRESULT - 1 - *pcchLine;
    if (cch > cchRoom)
        cch = cchRoom;
    std::memcpy(achLine + *pcchLine, pch, cch);
    *pcchLine += cch;
}

/* Appends cch bytes of UTF-8 at pch to the declared member text of *pcchText
 * bytes in achText as far as CCHMAXDECLARED - 1 bytes hold whole characters. */
VOID AppendDeclared(PCH achText, size_t *pcchText, const CHAR *pch, size_t cch) {
    size_t cchRoom = CCHMAXDECLARED - 1 - *pcchText;
    if (cch > cchRoom) {
        cch = cchRoom;
        while (cch > 0 && ((BYTE)pch[cch] & 0xC0) == 0x80)
            cch--;
    }
    std::memcpy(achText + *pcchText, pch, cch);
    *pcchText += cch;
}

/* Puts "PATH--> (", the head of every member line of an archive, in
 * achLine and returns its length. */
size_t StartMemberLines(PCH achLine, PCSZ pszArchivePath) {
    size_t cchHead = 0;
    AppendToLine(achLine, &cchHead, pszArchivePath, std::strlen(pszArchivePath));
    AppendToLine(achLine, &cchHead, "--> (", 5);
    return cchHead;
}

/* What a member line of the given kind from the archive at pszArchivePath
 * is, for AddResultLine. */
ULONG MemberLineInfo(USHORT usKind, PCSZ pszArchivePath) {
    return MAKELINEINFO(usKind, 0, strnlen(pszArchivePath, CCHMAXRESULT - 1));
}

VOID AddMemberLine(HWND hwndResults, PCSZ pszLine, size_t cchLine, ULONG ulInfo, ULONG lcp,
                   const CHAR *pchDeclared, size_t cchDeclared) {
    ulInfo |= MAKELINEINFO(0, lcp, 0);
    if (lcp != LCP_DECLARED) {
        AddResultLine(hwndResults, pszLine, (ULONG)cchLine, ulInfo);
        return;
    }
    CHAR achItem[CCHMAXITEM];
    std::memcpy(achItem, pszLine, cchLine);
    achItem[cchLine] = '\0';
    // Cut after the last whole character that fits.
    if (cchDeclared > CCHMAXDECLARED - 1) {
        cchDeclared = CCHMAXDECLARED - 1;
        while (cchDeclared > 0 && ((BYTE)pchDeclared[cchDeclared] & 0xC0) == 0x80)
            cchDeclared--;
    }
    std::memcpy(achItem + cchLine + 1, pchDeclared, cchDeclared);
    achItem[cchLine + 1 + cchDeclared] = '\0';
    AddResultLine(hwndResults, achItem, (ULONG)(cchLine + 1 + cchDeclared), ulInfo);
}

/* Adds a lister's error line at once, after the lines waiting before it:
 * pszMessage, then the archive path, cut as snprintf would cut them. */
VOID AddErrorLine(HWND hwndResults, PCSZ pszMessage, PCSZ pszArchivePath) {
    CHAR achLine[CCHMAXRESULT];
    size_t cchLine = 0;
    AppendToLine(achLine, &cchLine, pszMessage, std::strlen(pszMessage));
    AppendToLine(achLine, &cchLine, pszArchivePath, std::strlen(pszArchivePath));
    achLine[cchLine] = '\0';
    AddResultLine(hwndResults, achLine, (ULONG)cchLine, MAKELINEINFO(LK_ERROR, 0, 0));
    // Before a lister goes on after its error (or stops the search), the
    // list has every line so far.
    FlushResultLines();
}

/* Completes the line whose head of cchHead characters is in achLine with
 * cchName characters at pchName and ")", cut as snprintf would cut it;
 * the line's length. */
size_t EndMemberLine(PCH achLine, size_t cchHead, const CHAR *pchName, size_t cchName) {
    size_t cchLine = cchHead;
    if (cchHead + cchName + 1 < CCHMAXRESULT) {
        // Whole: nothing is cut.
        std::memcpy(achLine + cchHead, pchName, cchName);
        achLine[cchHead + cchName] = ')';
        cchLine += cchName + 1;
    } else {
        AppendToLine(achLine, &cchLine, pchName, cchName);
        AppendToLine(achLine, &cchLine, ")", 1);
    }
    achLine[cchLine] = '\0';
    return cchLine;
}
