/* Archive listing: the ZIP, LZH and ARC/PAK listers the walk calls, and
 * the readers they are built on. */
#ifndef PLOVIK_ARCHIVE_H
#define PLOVIK_ARCHIVE_H

#include "platform.h"

VOID ListZipArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListLzhArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);
VOID ListArcArchive(PCSZ pszMemberPattern, PCSZ pszArchivePath, HWND hwndResults);

/* Result lines of CCHMAXRESULT characters at most, cut keeping their start:
 * appends cch characters to a line of *pcchLine characters, or builds a
 * whole "PATH--> (NAME)" member line. */
VOID AppendToLine(PCH achLine, size_t *pcchLine, const CHAR *pch, size_t cch);
VOID BuildMemberLine(PCH achLine, PCSZ pszArchivePath, PCSZ pszName);

/* Result codes of ReadZipDirectory. */
#define ZIP_DONE 0           /* the walk reached the entry count, or a stop ended it */
#define ZIP_NOFIRSTBUFFER 1  /* the 2048-byte end buffer cannot be had */
#define ZIP_NOSECONDBUFFER 2 /* the tail buffer or a name block cannot be had */
#define ZIP_NOENDRECORD 3    /* no whole end-of-central-directory record at the end */
#define ZIP_BADDIRECTORY 4   /* a header that is not one, or reaches past the bytes read */

#define CBZIPENDBUFFER 2048                    /* bytes read from the end of a ZIP archive */
#define CBZIPMAXTAIL (256UL * 1024UL * 1024UL) /* largest central directory and comment read */

/* Walks the central directory of an open ZIP archive and adds a member line
 * for each matching entry. */
USHORT ReadZipDirectory(FILE *pfileArchive, PCSZ pszArchivePath, PCSZ pszMemberPattern, HWND hwndResults);

#define CBLZHHEADER 32 /* the fixed part of the largest (level-3) LZH header */

/* Reads the LZH member header at the current position of an archive of
 * cbFile bytes into pbHeader (CBLZHHEADER bytes) and leaves the stream at
 * the next header. Returns the member's name as a heap block the caller
 * releases, or NULL at the end of the archive or of its readable part. */
PSZ ReadLzhHeader(FILE *pfileArchive, PBYTE pbHeader, off_t cbFile);

/* Result codes of ReadArcHeader. */
#define ARC_MEMBER 1      /* a member record; the stream stands at the next record */
#define ARC_END 0         /* the end record */
#define ARC_NOHEADER (-1) /* too few bytes for a record header */
#define ARC_BADMARK (-2)  /* the record does not begin with the ArcMark */

#define CBARCHEADER 29 /* an ARC member header; method-1 headers have 25 bytes */
#define ARCMARK 0x1A

/* Reads the ARC or PAK record header at the current position into pbHeader
 * (CBARCHEADER bytes) and moves past the member's data. */
SHORT ReadArcHeader(FILE *pfileArchive, PBYTE pbHeader);

#endif
