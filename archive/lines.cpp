/* Building result lines for the listers. */
#include "platform.h"
#include "archive.h"
#include "search.h"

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

/* Builds "PATH--> (NAME)" in achLine, cut as snprintf would cut it. */
VOID BuildMemberLine(PCH achLine, PCSZ pszArchivePath, PCSZ pszName) {
    size_t cchLine = 0;
    AppendToLine(achLine, &cchLine, pszArchivePath, std::strlen(pszArchivePath));
    AppendToLine(achLine, &cchLine, "--> (", 5);
    AppendToLine(achLine, &cchLine, pszName, std::strlen(pszName));
    AppendToLine(achLine, &cchLine, ")", 1);
    achLine[cchLine] = '\0';
}
