/* How a lister opens and ends its archive while the process keeps what
 * its searches read: the lines kept of the very file answer instead of a
 * reading, and a reading is kept for every pattern the next search may
 * bring. */
#include "archive_internal.h"
#include "resultline.h"

#include <cstdio>

/* Adds the kept lines the member pattern takes, and every error line, in
 * their order, as the lister added them: through the batch, a stop or a
 * refused line ending them. */
static VOID ReplayKeptLines(HKEPT hkept, PCSZ pszMemberPattern, HWND hwndResults) {
    KEPTLINE kl;
    while (fContinueSearch && PlatformNextKeptLine(hkept, &kl)) {
        if (kl.fMember && !MatchMemberName(kl.pchStored, kl.cchStored, kl.lcp, kl.pchDeclared, kl.cchDeclared,
                                           pszMemberPattern))
            continue;
        ULONG cchLine;
        PCSZ pchLine = PlatformKeptLineText(hkept, &cchLine);
        AddResultLine(hwndResults, pchLine, cchLine, kl.ulLineInfo);
        // As after a lister's error line, the list has every line so far.
        if (!kl.fMember)
            FlushResultLines();
    }
}

USHORT OpenListedArchive(USHORT usKind, PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults,
                         FILE **ppfile) {
    HKEPT hkept;
    *ppfile = PlatformOpenKeptFile(pszArchivePath, usKind, &hkept);
    if (*ppfile) {
        if (hkept)
            BeginLineCapture(hkept);
        return LA_OPENED;
    }
    if (!hkept)
        return LA_FAILED;
    ReplayKeptLines(hkept, pszMemberPattern, hwndResults);
    PlatformCloseKept(hkept, FALSE);
    return LA_ANSWERED;
}

VOID CloseListedArchive(FILE *pfile) {
    BOOL fWhole;
    HKEPT hkept = EndLineCapture(&fWhole);
    // A stopped search, or one a refused line stopped, did not read it all.
    if (hkept)
        PlatformCloseKept(hkept, fWhole && fContinueSearch != 0);
    std::fclose(pfile);
}
