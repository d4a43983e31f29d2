/* A result line as the user reads it: its bytes decoded into UTF-8 text,
 * the host path and an archive member each by the encoding it was stored in;
 * and a name as a message box shows it. */
#include "platform.h"
#include "search.h"
#include "ui.h"

#include <cstring>

/* Appends cb bytes to the output; FALSE when they do not fit before its terminator. */
static BOOL PutBytes(const CHAR *pch, ULONG cb, PCH pchOut, ULONG cbOut, PULONG pibOut) {
    if (*pibOut + cb >= cbOut)
        return FALSE;
    memcpy(pchOut + *pibOut, pch, cb);
    *pibOut += cb;
    return TRUE;
}

/* Host text: its well-formed UTF-8 as it is, each other byte as U+FFFD. */
static BOOL PutHostText(const UCHAR *pb, ULONG cb, PCH pchOut, ULONG cbOut, PULONG pibOut) {
    static const CHAR achReplacement[] = "\xEF\xBF\xBD";
    ULONG ib;
    ULONG cbSeq;

    for (ib = 0; ib < cb; ib += cbSeq) {
        cbSeq = Utf8SequenceLength(pb + ib, cb - ib);
        if (cbSeq == 0) {
            if (!PutBytes(achReplacement, 3, pchOut, cbOut, pibOut))
                return FALSE;
            cbSeq = 1;
        } else if (!PutBytes((const CHAR *)pb + ib, cbSeq, pchOut, cbOut, pibOut)) {
            return FALSE;
        }
    }
    return TRUE;
}

/* An archive member's name, read as its line's code page lcp says: as it
 * is when it is UTF-8 and otherwise in the PC character set that DOS
 * archivers stored (CP437), or in CP866 or CP932 as its archive's names
 * voted. A line cut inside a two-byte character shows what comes before. */
static BOOL PutMemberText(HAB habLine, const UCHAR *pb, ULONG cb, ULONG lcp, PCH pchOut, ULONG cbOut,
                          PULONG pibOut) {
    CHAR szName[CCHMAXRESULT];
    ULONG ib;
    ULONG cbSeq;
    ULONG cp;
    BOOL fDone;

    cp = lcp == LCP_CP866 ? CP_866 : lcp == LCP_CP932 ? CP_932 : CP_437;
    if (cp == CP_437) {
        for (ib = 0; ib < cb; ib += cbSeq) {
            cbSeq = Utf8SequenceLength(pb + ib, cb - ib);
            if (cbSeq == 0)
                break;
        }
        if (ib >= cb)
            return PutBytes((const CHAR *)pb, cb, pchOut, cbOut, pibOut);
    }
    /* A member text is part of a line: it always fits. */
    if (cb >= sizeof(szName))
        cb = sizeof(szName) - 1;
    memcpy(szName, pb, cb);
    szName[cb] = 0;
    fDone = WinCpTranslateString(habLine, cp, szName, CP_UTF8, cbOut - *pibOut, pchOut + *pibOut);
    *pibOut += (ULONG)strlen(pchOut + *pibOut);
    return fDone;
}

/* Puts a result line, which ulLineInfo says what it is, as UTF-8 text in
 * pchOut; a member line's archive path as UTF-8 with U+FFFD for what is
 * not, or with fHostPath as the host's bytes. */
static ULONG PutResultLine(HAB habLine, PCSZ pszLine, ULONG ulLineInfo, BOOL fHostPath, PCH pchOut,
                           ULONG cbOut) {
    const UCHAR *pb;
    ULONG cb;
    ULONG cbPath;
    ULONG ibOut;
    BOOL fPath;
    BOOL fMember;
    PCSZ pszDeclared;

    if (pchOut == NULL || cbOut == 0)
        return 0;
    pchOut[0] = 0;
    if (pszLine == NULL)
        return 0;
    pb = (const UCHAR *)pszLine;
    cb = (ULONG)strlen(pszLine);
    ibOut = 0;
    /* A member line: PATH--> (MEMBER), where PATH is as long as its
     * producer said; a line cut inside its head is shown as a path. */
    cbPath = LINEARCHIVELEN(ulLineInfo);
    if (ISMEMBERKIND(LINEKIND(ulLineInfo)) && cbPath + 6 <= cb && memcmp(pszLine + cbPath, "--> (", 5) == 0) {
        fPath = fHostPath ? PutBytes(pszLine, cbPath, pchOut, cbOut, &ibOut)
                          : PutHostText(pb, cbPath, pchOut, cbOut, &ibOut);
        /* The declared member text stands after the line's terminator. */
        pszDeclared = LINECODEPAGE(ulLineInfo) == LCP_DECLARED ? pszLine + cb + 1 : NULL;
        fMember =
            fPath && PutBytes("--> (", 5, pchOut, cbOut, &ibOut) &&
            (pszDeclared != NULL
                 ? PutHostText((const UCHAR *)pszDeclared, (ULONG)strlen(pszDeclared), pchOut, cbOut, &ibOut)
                 : PutMemberText(habLine, pb + cbPath + 5, cb - cbPath - 5 - (pszLine[cb - 1] == ')'),
                                 LINECODEPAGE(ulLineInfo), pchOut, cbOut, &ibOut));
        if (fMember && pszLine[cb - 1] == ')')
            PutBytes(")", 1, pchOut, cbOut, &ibOut);
    } else if (fHostPath) {
        PutBytes(pszLine, cb, pchOut, cbOut, &ibOut);
    } else {
        PutHostText(pb, cb, pchOut, cbOut, &ibOut);
    }
    pchOut[ibOut] = 0;
    return ibOut;
}

/* Turns a result line, which ulLineInfo says what it is, into UTF-8 text
 * in pchOut (cbOut bytes with the terminator, cut after the last whole
 * character that fits); its length. A member line's archive path and
 * member name are decoded each on its own; every other line is a host path
 * or ends with one. pszLine is the item's whole text: a declared member
 * text (LCP_DECLARED) follows the line's terminator. */
ULONG ResultLineToUtf8(HAB habLine, PCSZ pszLine, ULONG ulLineInfo, PCH pchOut, ULONG cbOut) {
    return PutResultLine(habLine, pszLine, ulLineInfo, FALSE, pchOut, cbOut);
}

/* The same with the line's paths as the host's bytes: only a member name
 * is decoded. */
ULONG MemberLineToUtf8(HAB habLine, PCSZ pszLine, ULONG ulLineInfo, PCH pchOut, ULONG cbOut) {
    return PutResultLine(habLine, pszLine, ulLineInfo, TRUE, pchOut, cbOut);
}

/* Puts a name in pszOut (cbOut bytes with the terminator, cut where it must)
 * as a message box is to show it: each control character, a newline or a
 * control of text direction among them, as '?', so that a name adds no line
 * to the box and cannot reorder its text; every other byte as it is. */
VOID NameForBox(PCSZ pszName, PSZ pszOut, ULONG cbOut) {
    const UCHAR *pb;
    ULONG cb;
    ULONG ib;
    ULONG ibOut;
    ULONG cbSeq;

    if (cbOut == 0)
        return;
    pb = (const UCHAR *)pszName;
    cb = (ULONG)strlen(pszName);
    ibOut = 0;
    for (ib = 0; ib < cb && ibOut + 1 < cbOut; ib += cbSeq) {
        cbSeq = (ULONG)ControlCharLength(pb + ib, cb - ib);
        if (cbSeq > 0) {
            pszOut[ibOut++] = '?';
            continue;
        }
        cbSeq = 1;
        pszOut[ibOut++] = pszName[ib];
    }
    pszOut[ibOut] = 0;
}
