// Shared by the archive lister tests: byte builders for ZIP, LZH and ARC
// records, a temporary drive C: and a results list whose lines can be read
// back.
#ifndef PLOVIK_TESTS_ARCHIVE_FIXTURE_H
#define PLOVIK_TESTS_ARCHIVE_FIXTURE_H

#include "archive.h"
#include "platform.h"
#include "search.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fx {

typedef std::string Bytes;

inline void Put16(Bytes &b, uint64_t v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}
inline void Put32(Bytes &b, uint64_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, (v >> 16) & 0xFFFF);
}
inline void Put64(Bytes &b, uint64_t v) {
    Put32(b, v & 0xFFFFFFFFULL);
    Put32(b, v >> 32);
}

/* ---- ZIP ---------------------------------------------------------------- */

struct ZipMember {
    std::string name;
    std::string data;
    std::string extra;   // central-directory extra field
    std::string comment; // file comment
};

inline Bytes ZipLocalHeader(const ZipMember &m) {
    Bytes b("PK\x03\x04", 4);
    Put16(b, 10);            // version needed
    Put16(b, 0);             // flags
    Put16(b, 0);             // stored
    Put32(b, 0x5A210000);    // time and date
    Put32(b, 0);             // CRC (not checked by the lister)
    Put32(b, m.data.size()); // compressed size
    Put32(b, m.data.size()); // uncompressed size
    Put16(b, m.name.size());
    Put16(b, 0);
    return b + m.name + m.data;
}

inline Bytes ZipCentralHeader(const ZipMember &m, uint64_t offLocal) {
    Bytes b("PK\x01\x02", 4);
    Put16(b, 0x031E); // made by
    Put16(b, 10);
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0x5A210000);
    Put32(b, 0);
    Put32(b, m.data.size());
    Put32(b, m.data.size());
    Put16(b, m.name.size());
    Put16(b, m.extra.size());
    Put16(b, m.comment.size());
    Put16(b, 0);
    Put16(b, 0);
    Put32(b, 0);
    Put32(b, offLocal);
    return b + m.name + m.extra + m.comment;
}

inline Bytes ZipEndRecord(uint64_t cEntries, uint64_t cbDirectory, uint64_t offDirectory,
                          const std::string &comment = "") {
    Bytes b("PK\x05\x06", 4);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, cEntries);
    Put16(b, cEntries);
    Put32(b, cbDirectory);
    Put32(b, offDirectory);
    Put16(b, comment.size());
    return b + comment;
}

// The ZIP64 end record and its locator, for a directory of cEntries at
// offDirectory, the record itself standing at offRecord.
inline Bytes Zip64Trailer(uint64_t cEntries, uint64_t cbDirectory, uint64_t offDirectory,
                          uint64_t offRecord) {
    Bytes b("PK\x06\x06", 4);
    Put64(b, 44);
    Put16(b, 45);
    Put16(b, 45);
    Put32(b, 0);
    Put32(b, 0);
    Put64(b, cEntries);
    Put64(b, cEntries);
    Put64(b, cbDirectory);
    Put64(b, offDirectory);
    b += Bytes("PK\x06\x07", 4);
    Put32(b, 0);
    Put64(b, offRecord);
    Put32(b, 1);
    return b;
}

struct ZipLayout {
    Bytes bytes;
    uint64_t offDirectory = 0;
    uint64_t cbDirectory = 0;
};

// Local headers and data, then the central directory (no end record).
inline ZipLayout ZipBody(const std::vector<ZipMember> &members) {
    ZipLayout z;
    std::vector<uint64_t> offsets;
    for (const ZipMember &m : members) {
        offsets.push_back(z.bytes.size());
        z.bytes += ZipLocalHeader(m);
    }
    z.offDirectory = z.bytes.size();
    for (size_t i = 0; i < members.size(); i++)
        z.bytes += ZipCentralHeader(members[i], offsets[i]);
    z.cbDirectory = z.bytes.size() - z.offDirectory;
    return z;
}

// A whole archive; cEntries < 0 stores the real count.
inline Bytes ZipArchive(const std::vector<ZipMember> &members, const std::string &comment = "",
                        long cEntries = -1) {
    ZipLayout z = ZipBody(members);
    return z.bytes + ZipEndRecord(cEntries < 0 ? members.size() : (uint64_t)cEntries, z.cbDirectory,
                                  z.offDirectory, comment);
}

// A whole archive in the ZIP64 form: the end record's count and offset
// saturated, the real values in the ZIP64 record.
inline Bytes Zip64Archive(const std::vector<ZipMember> &members) {
    ZipLayout z = ZipBody(members);
    uint64_t offRecord = z.bytes.size();
    return z.bytes + Zip64Trailer(members.size(), z.cbDirectory, z.offDirectory, offRecord) +
           ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

/* ---- LZH ---------------------------------------------------------------- */

struct LzhMember {
    std::string name; // stored name; "\" between directories (levels 0, 1)
    std::string data;
    std::string dir; // directory extension (levels 1 to 3), 0xFF between components
};

inline Bytes LzhCommon(const std::string &method, uint64_t cbPacked, uint64_t cbOriginal) {
    Bytes b = method.substr(0, 5);
    Put32(b, cbPacked);
    Put32(b, cbOriginal);
    Put32(b, 0x5A215A21);
    return b;
}

// A level-0 header and its data; extArea is put after the CRC and counted
// in the header size.
inline Bytes LzhLevel0(const LzhMember &m, const std::string &extArea = "") {
    Bytes h = LzhCommon("-lh0-", m.data.size(), m.data.size());
    h += (char)0x20; // attribute
    h += (char)0;    // level
    h += (char)m.name.size();
    h += m.name;
    Put16(h, 0x1234); // CRC
    h += extArea;
    Bytes b;
    b += (char)h.size();
    b += (char)0; // header checksum (not checked)
    return b + h + m.data;
}

// An extended header of levels 1 and 2 without its trailing size field.
inline Bytes LzhExt(char type, const std::string &data) {
    return Bytes(1, type) + data;
}

// Chains extended headers: each size field counts its header's type, data
// and the size field after it. cbSizeField is 2 (levels 1, 2) or 4.
inline Bytes LzhExtChain(const std::vector<Bytes> &exts, int cbSizeField, Bytes &firstSize) {
    firstSize.clear();
    Bytes chain;
    for (size_t i = 0; i < exts.size(); i++) {
        uint64_t cb = exts[i].size() + cbSizeField;
        Bytes size;
        if (cbSizeField == 2)
            Put16(size, cb);
        else
            Put32(size, cb);
        if (i == 0)
            firstSize = size;
        else
            chain += size;
        chain += exts[i];
    }
    Bytes zero;
    if (cbSizeField == 2)
        Put16(zero, 0);
    else
        Put32(zero, 0);
    if (exts.empty())
        firstSize = zero;
    else
        chain += zero;
    return chain;
}

inline std::vector<Bytes> LzhExtsFor(const LzhMember &m, bool fNameExt) {
    std::vector<Bytes> exts;
    exts.push_back(LzhExt(0x00, Bytes("\x12\x34", 2))); // header CRC
    if (fNameExt)
        exts.push_back(LzhExt(0x01, m.name));
    if (!m.dir.empty())
        exts.push_back(LzhExt(0x02, m.dir));
    return exts;
}

// A level-1 header: the name in the base part (or, with fNameExt, in an
// extended header, the base name being baseName).
inline Bytes LzhLevel1(const LzhMember &m, bool fNameExt = false, const std::string &baseName = "") {
    Bytes firstSize;
    Bytes chain = LzhExtChain(LzhExtsFor(m, fNameExt), 2, firstSize);
    // Before the extended headers stands the first one's size.
    const std::string &name = fNameExt ? baseName : m.name;
    Bytes h = LzhCommon("-lh0-", chain.size() + m.data.size(), m.data.size());
    h += (char)0x20;
    h += (char)1;
    h += (char)name.size();
    h += name;
    Put16(h, 0x1234);
    h += 'U';
    h += firstSize;
    Bytes b;
    b += (char)h.size();
    b += (char)0;
    return b + h + chain + m.data;
}

// A level-2 header; cbPad extra bytes are counted in the total size.
inline Bytes LzhLevel2(const LzhMember &m, size_t cbPad = 0, bool fNameExt = true) {
    Bytes firstSize;
    Bytes chain = LzhExtChain(LzhExtsFor(m, fNameExt), 2, firstSize);
    Bytes h = LzhCommon("-lh0-", m.data.size(), m.data.size());
    h += (char)0x20;
    h += (char)2;
    Put16(h, 0x1234);
    h += 'U';
    h += firstSize;
    h += chain;
    h += Bytes(cbPad, '\0');
    Bytes b;
    Put16(b, h.size() + 2);
    return b + h + m.data;
}

// A level-3 header: word size 4, 32-bit sizes.
inline Bytes LzhLevel3(const LzhMember &m) {
    Bytes firstSize;
    Bytes chain = LzhExtChain(LzhExtsFor(m, true), 4, firstSize);
    Bytes b;
    Put16(b, 4);
    b += LzhCommon("-lh0-", m.data.size(), m.data.size());
    b += (char)0x20;
    b += (char)3;
    Put16(b, 0x1234);
    b += 'U';
    Put32(b, 32 + chain.size());
    b += firstSize;
    return b + chain + m.data;
}

/* ---- ARC ---------------------------------------------------------------- */

// One member record. The name field is 13 bytes: the name, then zeros, or
// exactly 13 bytes without a terminator. Method 1 gives the 25-byte header.
inline Bytes ArcRecord(int method, const std::string &name, const std::string &data,
                       uint64_t cbPacked = UINT64_MAX) {
    Bytes b;
    b += (char)0x1A;
    b += (char)method;
    std::string field = name.substr(0, 13);
    field.resize(13, '\0');
    b += field;
    Put32(b, cbPacked == UINT64_MAX ? data.size() : cbPacked);
    Put16(b, 0x5A21); // date
    Put16(b, 0x5A21); // time
    Put16(b, 0x1234); // CRC
    if (method != 1)
        Put32(b, data.size());
    return b + data;
}

inline Bytes ArcEnd() {
    return Bytes("\x1A\x00", 2);
}

/* ---- Files, drive C: and the results list -------------------------------- */

// A temporary directory that is removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char szTemplate[] = "/tmp/plovik-archive-XXXXXX";
        char *psz = mkdtemp(szTemplate);
        EXPECT_NE(psz, nullptr);
        if (psz)
            path_ = psz;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

inline bool WriteFile(const std::string &hostPath, const Bytes &bytes) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    FILE *pf = std::fopen(hostPath.c_str(), "wb");
    if (!pf)
        return false;
    bool fOk = std::fwrite(bytes.data(), 1, bytes.size(), pf) == bytes.size();
    return std::fclose(pf) == 0 && fOk;
}

// Descriptors the process holds open: a lister must leave the count as it
// found it.
inline int OpenFdCount() {
    int c = 0;
    if (DIR *pdir = opendir("/proc/self/fd")) {
        while (readdir(pdir))
            c++;
        closedir(pdir);
    }
    return c;
}

// The ARC lister serves ARC and PAK; the kinds of lines each lister gives.
enum class Kind { Zip, Lzh, Arc };

inline std::vector<std::string> ErrorMessages(Kind kind) {
    switch (kind) {
    case Kind::Zip:
        return {"ZipFile Error - Memory Error in allocation for the first buffer",
                "ZipFile Error - Memory Error in allocation for the second buffer",
                "ZipFile Error -  No \"End-of-Central-Directory\" record!",
                "ZipFile Error -  Bad \"Central Directory\" record!"};
    case Kind::Lzh:
        return {"LzhFile Error - Unable to open - "};
    case Kind::Arc:
        return {"ArcFile Error - Unable to open - ", "ArcFile Error - Unable to read header - ",
                "ArcFile Error - Invalid ArcMark - "};
    }
    return {};
}

inline const char *kNoEnd = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
inline const char *kBadDir = "ZipFile Error -  Bad \"Central Directory\" record!";
inline const char *kSecondBuffer = "ZipFile Error - Memory Error in allocation for the second buffer";
inline const char *kLzhOpen = "LzhFile Error - Unable to open - ";
inline const char *kArcOpen = "ArcFile Error - Unable to open - ";
inline const char *kArcNoHeader = "ArcFile Error - Unable to read header - ";
inline const char *kArcBadMark = "ArcFile Error - Invalid ArcMark - ";

// A thread with its anchor block and queue, a results list in the headless
// core, drive C: on a temporary directory and the run flag set.
class ListerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hab_ = WinInitialize(0);
        hmq_ = WinCreateMsgQueue(hab_, 0);
        hwndResults_ = WinCreateWindow(HWND_DESKTOP, WC_LISTBOX, "", 0, 0, 0, 100, 100, 0, 0, IDL_RESULTS,
                                       nullptr, nullptr);
        ASSERT_NE(hwndResults_, 0u);
        ASSERT_TRUE(plat::SetDriveMap({{'C', dir_.path()}}));
        fContinueSearch = 1;
    }
    void TearDown() override {
        fContinueSearch = 0;
        plat::SetListInsertObserver(hwndResults_, nullptr);
        WinDestroyWindow(hwndResults_);
        WinDestroyMsgQueue(hmq_);
        WinTerminate(hab_);
        plat::ResetDriveMap();
    }

    // Writes an archive below drive C: and gives its drive path; rel uses "\".
    std::string Put(const std::string &rel, const Bytes &bytes) {
        std::string host = dir_.path() + "/" + rel;
        for (char &c : host)
            if (c == '\\')
                c = '/';
        EXPECT_TRUE(WriteFile(host, bytes));
        return "C:\\" + rel;
    }
    std::string HostPath(const std::string &rel) const {
        std::string host = dir_.path() + "/" + rel;
        for (char &c : host)
            if (c == '\\')
                c = '/';
        return host;
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        LONG c = LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < c; i++) {
            char sz[1024] = "";
            WinSendMsg(hwndResults_, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof sz), sz);
            lines.emplace_back(sz);
        }
        return lines;
    }
    // The lines one listing adds, the list being emptied first.
    std::vector<std::string> List(Kind kind, const std::string &drivePath, const char *pszPattern = "*.*") {
        WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
        int cFd = OpenFdCount();
        switch (kind) {
        case Kind::Zip:
            ListZipArchive(pszPattern, drivePath.c_str(), hwndResults_);
            break;
        case Kind::Lzh:
            ListLzhArchive(pszPattern, drivePath.c_str(), hwndResults_);
            break;
        case Kind::Arc:
            ListArcArchive(pszPattern, drivePath.c_str(), hwndResults_);
            break;
        }
        EXPECT_EQ(OpenFdCount(), cFd) << "a descriptor was left open by " << drivePath;
        return Lines();
    }

    TempDir dir_;
    HAB hab_ = 0;
    HMQ hmq_ = 0;
    HWND hwndResults_ = 0;
};

// The member lines of an archive for the given texts between parentheses.
inline std::vector<std::string> MemberLines(const std::string &drivePath,
                                            const std::vector<std::string> &texts) {
    std::vector<std::string> lines;
    for (const std::string &t : texts)
        lines.push_back(drivePath + "--> (" + t + ")");
    return lines;
}

} // namespace fx

#endif
