/* The vocabulary of a result line, shared by the walk, the listers, the
 * dialog and plovik-find: sizes, line kinds and their info, the encodings
 * of member names, the run flag, the builders of member and error
 * lines, AddResultLine and member-name matching. */
#ifndef PLOVIK_RESULTLINE_H
#define PLOVIK_RESULTLINE_H

#include "platform.h"

#include <atomic>

/* What AddResultLine says when the results list refuses a line: it could
 * not be added, or the list is full. */
#define SZ_CANNOTADDLINE "Unable to Add Item to List Box!"
#define SZ_TOOMANYFILES "Too many files!  Narrow the search criteria!"

#define CCHMAXRESULT 260   /* a result line and its terminator */
#define CCHMAXDECLARED 780 /* a member text as its archive declares it, in UTF-8, and its terminator */
#define CCHMAXITEM (CCHMAXRESULT + CCHMAXDECLARED) /* a line and its declared member text (LCP_DECLARED) */
#define CCHMAXPATTERN 33 /* the pattern field's whole text (at most 32) and its terminator */

/* What a result line is, as the code that made it knows it: the results
 * list keeps it as the line's item handle, and painting, the line menu,
 * Open and plovik-find read it there, since "-->" and the error texts may
 * also stand in a real file name. The kind is in bits 0 to 3, the
 * encoding of a member name in bits 4 to 7, and the length of a member
 * line's archive path (the text before its "-->") from bit 8 on. */
#define LK_NONE 0 /* inserted without one; shown as a path */
#define LK_FILE 1
#define LK_ZIP 2
#define LK_LZH 3
#define LK_ARC 4
#define LK_PAK 5
#define LK_7Z 6
#define LK_RAR 7
#define LK_CAB 8
#define LK_ISO 9
#define LK_TAR 10
#define LK_ERROR 15

#define MAKELINEINFO(kind, codepage, cchArchive)                                                             \
    ((ULONG)(kind) | ((ULONG)(codepage) << 4) | ((ULONG)(cchArchive) << 8))
#define LINEKIND(ul) ((USHORT)((ul)&0x0F))
#define LINECODEPAGE(ul) ((USHORT)(((ul) >> 4) & 0x0F))
#define LINEARCHIVELEN(ul) ((ULONG)(ul) >> 8)
/* Whether a kind is that of an archive member. */
#define ISMEMBERKIND(kind) ((kind) >= LK_ZIP && (kind) < LK_ERROR)

/* How a member line's member text is read, kept with the line (4 bits). */
#define LCP_DEFAULT 0 /* UTF-8 where it is valid, else CP437 */
#define LCP_CP866 1   /* CP866, as its archive's names voted */
#define LCP_CP932 2   /* CP932, by the vote or as the archive declares */
/* The member text as the archive declares it, in UTF-8, follows the line's
 * terminator in the item's text. */
#define LCP_DECLARED 3

extern std::atomic<SHORT> fContinueSearch; /* 1 while the search may go on; only 1 and 0 are stored */

VOID AddResultLine(HWND hwndResults, PCSZ pszLine, ULONG cchLine, ULONG ulLineInfo);

/* A worker's lines reach the list in batches: a thread opens its batch for
 * a drive's walk (and again for each archive in it), AddResultLine gathers
 * the lines to that list there, and they are inserted by one send each
 * CBATCHLINES lines (or CCHBATCHTEXT characters), once the first has waited
 * MSBATCHWAIT milliseconds (FlushAgedResultLines, asked at every directory),
 * and at FlushResultLines, which the readers call before each read of an
 * archive and the directory scans before they may wait, and
 * CloseResultBatch. */
#define CBATCHLINES 128
#define CCHBATCHTEXT 16384
#define MSBATCHWAIT 50
/* The most lines a batch gathers, CBATCHLINES but for tests that must see
 * each line reach the list as it is found (1). */
extern ULONG cResultBatchMost;
VOID OpenResultBatch(HWND hwndResults);
VOID FlushResultLines(VOID);
VOID FlushAgedResultLines(VOID);
VOID CloseResultBatch(VOID);

/* While an archive's listing is kept for the next search, its lines are
 * gathered for every pattern: MatchMemberName takes every member, keeps
 * its name and whether the member pattern took it, and AddResultLine keeps
 * each line and passes on only those of the members the pattern took (and
 * every error line). One capture a thread, from BeginLineCapture to
 * EndLineCapture, which gives back its handle and in *pfWhole whether
 * nothing marked what it gathered as not to be kept. */
VOID BeginLineCapture(HKEPT hkept);
HKEPT EndLineCapture(BOOL *pfWhole);
/* Marks what the thread's capture gathers as not to be kept: the archive
 * might read otherwise another time (a read failed, memory ran out). */
VOID ForgoLineCapture(VOID);
/* MatchMemberName's answer usMatched for a member, as the thread's
 * capture turns it: kept with the member's name, and TRUE. */
USHORT NoteMemberMatch(USHORT usMatched, PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared,
                       size_t cchDeclared);

/* Result lines of CCHMAXRESULT characters at most, cut keeping their start:
 * appends cch characters to a line of *pcchLine characters, or builds
 * "PATH--> (NAME)" member lines from a head made once an archive. */
VOID AppendToLine(PCH achLine, size_t *pcchLine, const CHAR *pch, size_t cch);
size_t StartMemberLines(PCH achLine, PCSZ pszArchivePath);
size_t EndMemberLine(PCH achLine, size_t cchHead, const CHAR *pchName, size_t cchName);
ULONG MemberLineInfo(USHORT usKind, PCSZ pszArchivePath);
/* Adds a member line whose info came from MemberLineInfo, its member text
 * read as lcp; for LCP_DECLARED the declared member text (cchDeclared
 * bytes of UTF-8) is kept after the line's terminator. */
VOID AppendDeclared(PCH achText, size_t *pcchText, const CHAR *pch, size_t cch);
VOID AddMemberLine(HWND hwndResults, PCSZ pszLine, size_t cchLine, ULONG ulInfo, ULONG lcp,
                   const CHAR *pchDeclared, size_t cchDeclared);
VOID AddErrorLine(HWND hwndResults, PCSZ pszMessage, PCSZ pszArchivePath);

/* How member names meet the member pattern: FALSE (the default) as the
 * walk compares file names, each letter of ASCII in either case, "?" for
 * one character and the name as its line shows it (decoded from its code
 * page); TRUE byte for byte with the stored name, the pattern's letters a
 * to z being capitals. Set before a search starts; plovik-find's
 * --member-case sets it. */
extern BOOL fMemberCaseExact;

/* The member pattern a worker hands to the listers: the user's pattern
 * with the letters a to z in capitals (CCHMAXPATTERN bytes). */
VOID MakeMemberPattern(PCSZ pszPattern, PSZ pszMemberPattern);

/* Tells whether a member matches the member pattern, by fMemberCaseExact's
 * rule. Its name part is given as stored (cchStored bytes, read as lcp,
 * an LCP_ value) and, where its archive declares a UTF-8 text for it that
 * its line shows instead, as declared (NULL for none). */
USHORT MatchMemberName(PCSZ pchStored, size_t cchStored, ULONG lcp, PCSZ pchDeclared, size_t cchDeclared,
                       PCSZ pszPattern);
/* MatchFileNameN's parts and wildcards with file names' comparison, on a
 * UTF-8 name. */
USHORT MatchNameAsFileN(PCSZ pchName, size_t cchName, PCSZ pszPattern);
USHORT MatchFileName(PCSZ pszName, PCSZ pszPattern);
/* MatchFileName for a name of cchName characters at pchName, which needs
 * no terminator. */
USHORT MatchFileNameN(PCSZ pchName, size_t cchName, PCSZ pszPattern);
USHORT MatchWildcard(PCSZ pszText, PCSZ pszPattern);
USHORT MatchLiteral(PCSZ pszText, PCSZ pszPiece, USHORT fMustEnd);

#endif
