// The lister of the newer kinds (7Z, RAR, CAB, ISO, tars) on archives made
// at test time by Debian's writers, on RAR archives built byte by byte, and
// on damaged, cut-short and encrypted ones; its walk and its stop.
#include "archive_fixture.h"
#include "fixture.h"
#include "kernel_internal.h"
#include "member_case_table.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace {

using fixture::HaveTool;
using fixture::RunQuiet;

typedef VOID (*PFNLIST)(PCSZ, PCSZ, HWND);

using fx::RunLines;

// The standard CRC-32, whose low half guards a RAR header.
uint32_t Crc32(const std::string &b) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : b) {
        crc ^= c;
        for (int i = 0; i < 8; i++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* ---- RAR (version 4 block format) ---------------------------------------- */

// One block: its CRC (of everything after the CRC field), type, flags, size.
fx::Bytes RarBlock(int type, unsigned flags, const fx::Bytes &rest) {
    fx::Bytes b;
    b += (char)type;
    fx::Put16(b, flags);
    fx::Put16(b, 7 + rest.size());
    b += rest;
    fx::Bytes head;
    fx::Put16(head, Crc32(b) & 0xFFFF);
    return head + b;
}

const fx::Bytes kRarMark("Rar!\x1a\x07\x00", 7);

// The main header; flag 0x0080 says every later header is encrypted.
fx::Bytes RarMain(unsigned flags = 0) {
    return RarBlock(0x73, flags, fx::Bytes(6, '\0'));
}

// A stored member; a name with "\" between directories, as RAR keeps it.
fx::Bytes RarFile(const std::string &name, const std::string &data, bool fDirectory = false) {
    fx::Bytes r;
    fx::Put32(r, data.size()); // packed size
    fx::Put32(r, data.size()); // unpacked size
    r += (char)2;              // host: Windows
    fx::Put32(r, Crc32(data));
    fx::Put32(r, 0x5A215A21); // DOS time
    r += (char)29;            // version needed
    r += (char)0x30;          // stored
    fx::Put16(r, name.size());
    fx::Put32(r, fDirectory ? 0x10 : 0x20);
    r += name;
    return RarBlock(0x74, 0x8000 | (fDirectory ? 0x00E0 : 0), r) + data;
}

fx::Bytes RarEnd() {
    return RarBlock(0x7B, 0x4000, "");
}

/* ---- Compressed tars of zeros --------------------------------------------- */

// A ustar header of one regular member of cb bytes.
fx::Bytes TarHeader(const std::string &name, uint64_t cb) {
    fx::Bytes h(512, '\0');
    auto fnPut = [&](size_t off, const std::string &field) { h.replace(off, field.size(), field); };
    char achSize[16];
    std::snprintf(achSize, sizeof achSize, "%011llo", (unsigned long long)cb);
    fnPut(0, name);
    fnPut(100, "0000644");
    fnPut(108, "0000000");
    fnPut(116, "0000000");
    fnPut(124, achSize);
    fnPut(136, "00000000000");
    fnPut(148, "        ");
    fnPut(156, "0");
    fnPut(257, std::string("ustar\0"
                           "00",
                           8));
    unsigned uSum = 0;
    for (unsigned char c : h)
        uSum += c;
    char achSum[8];
    std::snprintf(achSum, sizeof achSum, "%06o", uSum);
    h.replace(148, 7, std::string(achSum, 7));
    return h;
}

// What a compressor (bzip2 -9, xz) makes of bytes, or "" when it fails.
fx::Bytes Compress(const std::string &tool, const fx::Bytes &in, const std::string &dir) {
    std::string inPath = dir + "/plain.bin", outPath = dir + "/packed.bin";
    if (!fx::WriteFile(inPath, in) || !RunQuiet(tool + " -c <'" + inPath + "' >'" + outPath + "'"))
        return "";
    std::ifstream f(outPath, std::ios::binary);
    return fx::Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A tar of one member of zeros, compressed as cStreams streams of cbStream
// bytes each (a multiple of 512), one after the other: a few kilobytes that
// decompress to cStreams times cbStream.
fx::Bytes ZerosTar(const std::string &tool, size_t cbStream, int cStreams, const std::string &dir) {
    fx::Bytes first = Compress(
        tool, TarHeader("ZEROS.BIN", cbStream * cStreams - 512) + fx::Bytes(cbStream - 512, '\0'), dir);
    fx::Bytes next = Compress(tool, fx::Bytes(cbStream, '\0'), dir);
    if (first.empty() || next.empty())
        return "";
    fx::Bytes all = first;
    for (int i = 1; i < cStreams; i++)
        all += next;
    return all;
}

/* ---- RAR 5 archives of zeros ----------------------------------------------- */

// A RAR 5 number: seven bits a byte, low first.
fx::Bytes Rar5Number(uint64_t u) {
    fx::Bytes b;
    for (; u >= 0x80; u >>= 7)
        b += (char)(0x80 | (u & 0x7F));
    return b + (char)u;
}

// A RAR 5 header: the CRC-32 of its size and fields, its size, its fields.
fx::Bytes Rar5Header(const fx::Bytes &fields) {
    fx::Bytes h = Rar5Number(fields.size()) + fields;
    fx::Bytes crc;
    fx::Put32(crc, Crc32(h));
    return crc + h;
}

// Bits written high first, as the RAR 5 decoder reads them.
struct HighBits {
    fx::Bytes b;
    size_t cBits = 0;
    void Put(unsigned v, int n) {
        for (int i = n - 1; i >= 0; i--, cBits++) {
            if (cBits % 8 == 0)
                b += '\0';
            if ((v >> i) & 1)
                b.back() = (char)(b.back() | (0x80 >> (cBits % 8)));
        }
    }
};

// One compressed block of 1 + 4,097 * (cRepeats + 1) zeros: tables that give
// the symbols used codes of one or two bits, then a literal zero, a copy of
// 4,097 bytes from one back, and cRepeats one-bit "that copy again".
fx::Bytes Rar5ZerosBlock(unsigned cRepeats) {
    HighBits w;
    // The code of the code lengths: 1, 2 and the runs of zeros 18 and 19,
    // two bits each (00, 01, 10, 11).
    for (int i = 0; i < 20; i++)
        w.Put(i == 1 || i == 2 || i == 18 || i == 19 ? 2 : 0, 4);
    auto fnZeros = [&](int c) {
        for (; c > 0; c -= 138) {
            w.Put(3, 2);
            w.Put(std::min(c, 138) - 11, 7);
        }
    };
    // Literal 0 two bits, 257 (the last copy again) one, 305 (the longest
    // copy) two; the three distance and length tables two one-bit codes.
    w.Put(1, 2);
    fnZeros(256);
    w.Put(0, 2);
    fnZeros(47);
    w.Put(1, 2);
    for (int c : {62, 14, 42}) {
        w.Put(0, 4);
        fnZeros(c);
    }
    w.Put(2, 2); // a literal zero
    w.Put(3, 2); // 4,097 bytes from distance 1
    w.Put(511, 9);
    w.Put(0, 1);
    for (unsigned i = 0; i < cRepeats; i++)
        w.Put(0, 1);
    // Flags: tables, last block, the size's bytes, the last byte's bits.
    size_t cbSize = w.b.size() < 0x100 ? 1 : w.b.size() < 0x10000 ? 2 : 3;
    unsigned char bFlags = (unsigned char)(0xC0 | (cbSize - 1) << 3 | ((w.cBits + 7) % 8));
    fx::Bytes size;
    unsigned char bCheck = 0x5A ^ bFlags;
    for (size_t i = 0; i < cbSize; i++) {
        size += (char)(w.b.size() >> (8 * i));
        bCheck ^= (unsigned char)size.back();
    }
    return fx::Bytes(1, (char)bFlags) + (char)bCheck + size + w.b;
}

// A file header with its data: flags 0, attributes 0x20, host Windows.
fx::Bytes Rar5File(const std::string &name, const fx::Bytes &data, uint64_t cbUnpacked, unsigned uMethod) {
    fx::Bytes f = Rar5Number(2) + Rar5Number(0x0002) + Rar5Number(data.size()) + Rar5Number(0) +
                  Rar5Number(cbUnpacked) + Rar5Number(0x20) + Rar5Number(uMethod << 7) + Rar5Number(0) +
                  Rar5Number(name.size()) + name;
    return Rar5Header(f) + data;
}

// A RAR 5 archive, solid or not: ZEROS.BIN, whose few bytes unpack to
// 4,097 * (cRepeats + 1) + 1 zeros, then the stored AFTER.TXT.
fx::Bytes Rar5Zeros(unsigned cRepeats, bool fSolid) {
    fx::Bytes rar = fx::Bytes("Rar!\x1a\x07\x01\x00", 8);
    rar += Rar5Header(Rar5Number(1) + Rar5Number(0) + Rar5Number(fSolid ? 0x0004 : 0));
    rar += Rar5File("ZEROS.BIN", Rar5ZerosBlock(cRepeats), 4097ull * (cRepeats + 1) + 1, 3);
    rar += Rar5File("AFTER.TXT", "hello\n", 6, 0);
    return rar + Rar5Header(Rar5Number(5) + Rar5Number(0) + Rar5Number(0));
}

/* ---- The fixture ------------------------------------------------------------ */

struct NewerKind {
    const char *pszType;
    PFNLIST pfnList;
    const char *pszErrorHead;
    USHORT usLineKind;
};

const NewerKind k7z{"7Z", List7zArchive, "7zFile Error - ", LK_7Z};
const NewerKind kRar{"RAR", ListRarArchive, "RarFile Error - ", LK_RAR};
const NewerKind kCab{"CAB", ListCabArchive, "CabFile Error - ", LK_CAB};
const NewerKind kIso{"ISO", ListIsoArchive, "IsoFile Error - ", LK_ISO};
const NewerKind kTar{"TAR", ListTarArchive, "TarFile Error - ", LK_TAR};

class NewerArchives : public fx::ListerTest {
  protected:
    void SetUp() override {
        fx::ListerTest::SetUp();
        src_ = dir_.Root() + "/src";
        ASSERT_TRUE(
            fx::WriteArchiverTree(src_, {{"sub/\xc3\xbcml\xc3\xa4ut.txt", "non-ASCII name in UTF-8"}}));
        std::filesystem::create_directories(dir_.Root() + "/arch");
    }

    // The lines one listing by a lister of the newer kinds adds.
    std::vector<std::string> ListNewer(const NewerKind &kind, const std::string &drivePath,
                                       const char *pszPattern = "*.*") {
        WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
        int cFd = fx::OpenFdCount();
        kind.pfnList(pszPattern, drivePath.c_str(), hwndResults_);
        EXPECT_EQ(fx::OpenFdCount(), cFd) << "a descriptor was left open by " << drivePath;
        // Each line says what it is: a member of this kind, its archive path
        // before "-->", or an error line.
        std::vector<std::string> lines = Lines();
        for (size_t i = 0; i < lines.size(); i++) {
            ULONG ulInfo =
                (ULONG)(uintptr_t)WinSendMsg(hwndResults_, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID);
            if (lines[i].rfind(kind.pszErrorHead, 0) == 0) {
                EXPECT_EQ(LINEKIND(ulInfo), LK_ERROR) << lines[i];
            } else {
                EXPECT_EQ(LINEKIND(ulInfo), kind.usLineKind) << lines[i];
                EXPECT_EQ(LINEARCHIVELEN(ulInfo), drivePath.size()) << lines[i];
            }
        }
        return lines;
    }

    // What bsdtar lists of a host archive, as member lines of drivePath; an
    // image's root directory names no member.
    std::vector<std::string> BsdtarLines(const std::string &host, const std::string &drivePath) {
        bool fOk = false;
        std::vector<std::string> ref = RunLines("LC_ALL=C.UTF-8 bsdtar -tf '" + host + "'", fOk);
        EXPECT_TRUE(fOk) << "bsdtar -tf " << host;
        std::vector<std::string> lines;
        for (const std::string &r : ref)
            if (r != "." && r != "./")
                lines.push_back(drivePath + "--> (" + r + ")");
        return lines;
    }

    // A listing stopped dWhole / 10 after its first line, dWhole being how
    // long the whole listing took; *pdAfterStop gets how long the listing
    // went on after the stop. The run flag is set again afterwards.
    std::vector<std::string> ListStopped(const NewerKind &kind, const std::string &drivePath,
                                         std::chrono::steady_clock::duration dWhole,
                                         std::chrono::steady_clock::duration *pdAfterStop) {
        std::atomic<bool> fFirstLine{false};
        plat::SetListInsertObserver(hwndResults_,
                                    [&](HWND, const char *, size_t, ULONG) { fFirstLine = true; });
        std::chrono::steady_clock::time_point tStop{};
        std::thread stopper([&] {
            while (!fFirstLine)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(dWhole / 10);
            tStop = std::chrono::steady_clock::now();
            fContinueSearch = 0;
        });
        std::vector<std::string> lines = ListNewer(kind, drivePath);
        *pdAfterStop = std::chrono::steady_clock::now() - tStop;
        stopper.join();
        plat::SetListInsertObserver(hwndResults_, nullptr);
        fContinueSearch = 1;
        return lines;
    }

    std::string Arch(const std::string &name) const { return dir_.Root() + "/arch/" + name; }

    std::string src_;
};

// Every writer Debian has, in the forms users meet: the members must be
// those bsdtar lists, in its order, for each.
TEST_F(NewerArchives, MembersAreThoseBsdtarListsForEveryWriterAndForm) {
    if (!HaveTool("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    const std::string cd = "cd '" + src_ + "' && ";
    struct Case {
        const NewerKind *pkind;
        const char *pszName;
        std::string cmd;
        const char *pszTool;
    } cases[] = {
        {&k7z, "SOLID.7Z", cd + "7z a -bd '" + Arch("SOLID.7Z") + "' .", "7z"},
        {&k7z, "UNSOLID.7Z", cd + "7z a -bd -ms=off '" + Arch("UNSOLID.7Z") + "' .", "7z"},
        {&k7z, "PLAINHDR.7Z", cd + "7z a -bd -mhc=off '" + Arch("PLAINHDR.7Z") + "' .", "7z"},
        {&k7z, "STORED.7Z", cd + "7z a -bd -mx=0 '" + Arch("STORED.7Z") + "' .", "7z"},
        {&k7z, "DATAONLY.7Z", cd + "7z a -bd -psecret '" + Arch("DATAONLY.7Z") + "' .", "7z"},
        {&kCab, "FILES.CAB", cd + "gcab -c '" + Arch("FILES.CAB") + "' README.TXT BIG.DAT sub/INNER.TXT",
         "gcab"},
        {&kCab, "PACKED.CAB", cd + "gcab -c -z '" + Arch("PACKED.CAB") + "' README.TXT BIG.DAT RAND.BIN",
         "gcab"},
        {&kIso, "ROCK.ISO", "xorriso -as mkisofs -quiet -R -J -o '" + Arch("ROCK.ISO") + "' '" + src_ + "'",
         "xorriso"},
        {&kIso, "PLAIN.ISO", "xorriso -as mkisofs -quiet -o '" + Arch("PLAIN.ISO") + "' '" + src_ + "'",
         "xorriso"},
        {&kTar, "PLAIN.TAR", cd + "tar cf '" + Arch("PLAIN.TAR") + "' .", "tar"},
        {&kTar, "PAX.TAR", cd + "tar --format=pax -cf '" + Arch("PAX.TAR") + "' .", "tar"},
        {&kTar, "A.TAR.GZ", cd + "tar czf '" + Arch("A.TAR.GZ") + "' .", "gzip"},
        {&kTar, "A.TGZ", cd + "tar czf '" + Arch("A.TGZ") + "' .", "gzip"},
        {&kTar, "A.TAR.BZ2", cd + "tar cjf '" + Arch("A.TAR.BZ2") + "' .", "bzip2"},
        {&kTar, "A.TBZ2", cd + "tar cjf '" + Arch("A.TBZ2") + "' .", "bzip2"},
        {&kTar, "A.TAR.XZ", cd + "tar cJf '" + Arch("A.TAR.XZ") + "' .", "xz"},
        {&kTar, "A.TXZ", cd + "tar cJf '" + Arch("A.TXZ") + "' .", "xz"},
        {&kTar, "A.TAR.ZST", cd + "tar --zstd -cf '" + Arch("A.TAR.ZST") + "' .", "zstd"},
        {&kTar, "A.TZST", cd + "tar --zstd -cf '" + Arch("A.TZST") + "' .", "zstd"},
    };
    for (const Case &c : cases) {
        if (!HaveTool(c.pszTool)) {
            std::printf("skipped %s: %s is not installed\n", c.pszName, c.pszTool);
            continue;
        }
        ASSERT_TRUE(RunQuiet(c.cmd)) << c.cmd;
        std::string path = "C:\\arch\\" + std::string(c.pszName);
        std::vector<std::string> expected = BsdtarLines(Arch(c.pszName), path);
        ASSERT_GE(expected.size(), 3u) << c.pszName;
        EXPECT_EQ(ListNewer(*c.pkind, path), expected) << c.pszName;
    }
}

// Member names are matched as ZIP members are: the name part after the last
// "/", name and extension apart, against the upper-case pattern: in either
// case, or with the exact rule as stored.
TEST_F(NewerArchives, OnlyMembersWhoseNamePartMatchesAreListed) {
    if (!HaveTool("tar"))
        GTEST_SKIP() << "tar is not installed";
    ASSERT_TRUE(
        RunQuiet("cd '" + src_ + "' && tar cf '" + Arch("T.TAR") + "' README.TXT notes.txt sub NOEXT A.B.C"));
    std::string path = "C:\\arch\\T.TAR";
    struct {
        const char *pszPattern;
        BOOL fExact;
        std::vector<std::string> members;
    } cases[] = {
        {"*.TXT", TRUE, {"README.TXT", "sub/INNER.TXT"}},
        {"*.TXT", FALSE, {"README.TXT", "notes.txt", "sub/INNER.TXT", "sub/\xc3\xbcml\xc3\xa4ut.txt"}},
        {"INNER.*", TRUE, {"sub/INNER.TXT"}},
        {"*.", TRUE, {"sub/", "sub/deep/", "NOEXT"}},
        {"*.C", TRUE, {"A.B.C"}},
        {"L*.C", TRUE, {}},
        {"L*.C", FALSE, {"sub/deep/Lower.c"}},
    };
    for (auto &c : cases) {
        std::vector<std::string> expected;
        for (const std::string &m : c.members)
            expected.push_back(path + "--> (" + m + ")");
        fMemberCaseExact = c.fExact;
        // The members of sub come in the order its directory lists them.
        std::vector<std::string> lines = ListNewer(kTar, path, c.pszPattern);
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << c.pszPattern << " exact " << c.fExact;
    }
}

// RAR has no writer in Debian: archives built after the published block
// format, the same bytes listed by bsdtar.
TEST_F(NewerArchives, RarBuiltByteByByteIsListedAsBsdtarListsIt) {
    if (!HaveTool("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    fx::Bytes rar = kRarMark + RarMain() + RarFile("DOCS", "", true) +
                    RarFile("DOCS\\README.TXT", "read me") + RarFile("NOTES.TXT", "notes") +
                    RarFile("DOCS\\SUB\\X.BIN", std::string(3000, 'x')) + RarEnd();
    std::string path = Put("arch\\DOCS.RAR", rar);
    std::vector<std::string> expected = BsdtarLines(Arch("DOCS.RAR"), path);
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(ListNewer(kRar, path), expected);
    EXPECT_EQ(ListNewer(kRar, path, "*.TXT"),
              (std::vector<std::string>{path + "--> (DOCS/README.TXT)", path + "--> (NOTES.TXT)"}));
}

// Damage gives one error line of the kind, its reason and the path, after
// whatever members came before it; the members are never made up.
TEST_F(NewerArchives, DamagedAndCutShortArchivesEndInTheirKindsErrorLine) {
    if (!HaveTool("7z") || !HaveTool("tar") || !HaveTool("gcab") || !HaveTool("xorriso"))
        GTEST_SKIP() << "7z, tar, gcab or xorriso is not installed";
    const std::string cd = "cd '" + src_ + "' && ";
    ASSERT_TRUE(RunQuiet(cd + "7z a -bd '" + Arch("GOOD.7Z") + "' ."));
    ASSERT_TRUE(RunQuiet(cd + "tar czf '" + Arch("GOOD.TGZ") + "' ."));
    ASSERT_TRUE(RunQuiet(cd + "tar cf '" + Arch("GOOD.TAR") + "' ."));
    ASSERT_TRUE(RunQuiet(cd + "gcab -c '" + Arch("GOOD.CAB") + "' README.TXT BIG.DAT RAND.BIN"));
    ASSERT_TRUE(RunQuiet("xorriso -as mkisofs -quiet -R -o '" + Arch("GOOD.ISO") + "' '" + src_ + "'"));
    fx::Bytes rar =
        kRarMark + RarMain() + RarFile("A.TXT", "a") + RarFile("B.TXT", std::string(5000, 'b')) + RarEnd();
    ASSERT_TRUE(fx::WriteFile(Arch("GOOD.RAR"), rar));
    auto fnRead = [&](const char *pszName) {
        std::ifstream in(Arch(pszName), std::ios::binary);
        return fx::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto fnCut = [](fx::Bytes b, size_t cb) { return b.substr(0, cb); };
    auto fnFlip = [](fx::Bytes b, size_t ib) {
        for (size_t i = ib; i < ib + 16 && i < b.size(); i++)
            b[i] = (char)~b[i];
        return b;
    };
    fx::Bytes b7z = fnRead("GOOD.7Z"), bTgz = fnRead("GOOD.TGZ"), bTar = fnRead("GOOD.TAR"),
              bCab = fnRead("GOOD.CAB"), bIso = fnRead("GOOD.ISO");
    struct Case {
        const NewerKind *pkind;
        const char *pszName;
        fx::Bytes bytes;
        const char *pszReason;
        const char *pszGood; // the whole archive the members come from
    } cases[] = {
        {&k7z, "EMPTY.7Z", "", "Unknown format", "GOOD.7Z"},
        {&k7z, "TEXT.7Z", "just some text, no archive at all\n", "Unknown format", "GOOD.7Z"},
        {&k7z, "CUT.7Z", fnCut(b7z, b7z.size() - 40), "Unable to read header", "GOOD.7Z"},
        {&k7z, "SIGONLY.7Z", fnCut(b7z, 32), "Unable to read header", "GOOD.7Z"},
        {&k7z, "BADEND.7Z", fnFlip(b7z, b7z.size() - 60), "Unable to read header", "GOOD.7Z"},
        {&kTar, "CUT.TGZ", fnCut(bTgz, bTgz.size() / 2), "Unable to read header", "GOOD.TGZ"},
        {&kTar, "BADGZ.TGZ", fnFlip(bTgz, 200), "Unable to read header", "GOOD.TGZ"},
        {&kTar, "CUT.TAR", fnCut(bTar, 512 + 100), "Unable to read header", "GOOD.TAR"},
        {&kTar, "TEXT.TAR", "not a tar\n", "Unknown format", "GOOD.TAR"},
        {&kCab, "CUT.CAB", fnCut(bCab, 60), "Unable to read header", "GOOD.CAB"},
        {&kCab, "TEXT.CAB", "MSCF but not really", "Unknown format", "GOOD.CAB"},
        {&kIso, "CUT.ISO", fnCut(bIso, 40000), "Unknown format", "GOOD.ISO"},
        {&kRar, "CUT.RAR", fnCut(rar, rar.size() - 5000 - 7 - 12), "Unable to read header", "GOOD.RAR"},
        {&kRar, "BADCRC.RAR", fnFlip(rar, kRarMark.size() + 13 + 3), "Unable to read header", "GOOD.RAR"},
    };
    for (const Case &c : cases) {
        std::string path = Put(std::string("arch\\") + c.pszName, c.bytes);
        std::vector<std::string> lines = ListNewer(*c.pkind, path);
        ASSERT_FALSE(lines.empty()) << c.pszName;
        EXPECT_EQ(lines.back(), c.pkind->pszErrorHead + std::string(c.pszReason) + " - " + path) << c.pszName;
        // What came before the error line are members of the whole archive.
        std::vector<std::string> whole = ListNewer(*c.pkind, "C:\\arch\\" + std::string(c.pszGood));
        for (size_t i = 0; i + 1 < lines.size(); i++) {
            std::string member = lines[i].substr(path.size());
            bool fFound = false;
            for (const std::string &w : whole)
                fFound = fFound || w.substr(w.find("--> (")) == member;
            EXPECT_TRUE(fFound) << c.pszName << ": " << lines[i];
        }
    }
    EXPECT_EQ(ListNewer(k7z, "C:\\arch\\MISSING.7Z"),
              std::vector<std::string>{"7zFile Error - Unable to open - C:\\arch\\MISSING.7Z"});
}

// An archive cut inside a member's data, the commonest damage (a download
// cut short), lists the members named before the cut and then its error
// line, where bsdtar says "Truncated input file"; the cut is only seen when
// the data is passed over.
TEST_F(NewerArchives, ArchivesCutInsideMemberDataEndInTheirKindsErrorLine) {
    if (!HaveTool("tar") || !HaveTool("bsdtar"))
        GTEST_SKIP() << "tar or bsdtar is not installed";
    const std::string cd = "cd '" + src_ + "' && ";
    ASSERT_TRUE(RunQuiet(cd + "tar cf '" + Arch("GNU.TAR") + "' README.TXT RAND.BIN NOEXT"));
    ASSERT_TRUE(RunQuiet(cd + "tar --format=pax -cf '" + Arch("PAX.TAR") + "' README.TXT RAND.BIN NOEXT"));
    ASSERT_TRUE(RunQuiet(cd + "bsdtar cf '" + Arch("BSD.TAR") + "' README.TXT RAND.BIN NOEXT"));
    auto fnRead = [&](const std::string &name) {
        std::ifstream in(Arch(name), std::ios::binary);
        return fx::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // 10,000 bytes into the data of the member whose header names RAND.BIN.
    auto fnCutInRand = [](const fx::Bytes &b) {
        for (size_t ib = 0; ib + 512 <= b.size(); ib += 512)
            if (b.compare(ib, 9, fx::Bytes("RAND.BIN\0", 9)) == 0)
                return b.substr(0, ib + 512 + 10000);
        return fx::Bytes();
    };
    fx::Bytes rar = kRarMark + RarMain() + RarFile("A.TXT", "a") + RarFile("B.TXT", std::string(5000, 'b')) +
                    RarFile("C.TXT", "c") + RarEnd();
    struct Case {
        const NewerKind *pkind;
        const char *pszName;
        fx::Bytes bytes;
        std::vector<std::string> members;
    } cases[] = {
        {&kTar, "GNUCUT.TAR", fnCutInRand(fnRead("GNU.TAR")), {"README.TXT", "RAND.BIN"}},
        {&kTar, "PAXCUT.TAR", fnCutInRand(fnRead("PAX.TAR")), {"README.TXT", "RAND.BIN"}},
        {&kTar, "BSDCUT.TAR", fnCutInRand(fnRead("BSD.TAR")), {"README.TXT", "RAND.BIN"}},
        // Cut 2,000 bytes before the end of B.TXT's data.
        {&kRar, "CUT.RAR", rar.substr(0, rar.size() - 7 - (7 + 25 + 5 + 1) - 2000), {"A.TXT", "B.TXT"}},
    };
    for (const Case &c : cases) {
        ASSERT_GT(c.bytes.size(), 1024u) << c.pszName;
        std::string path = Put(std::string("arch\\") + c.pszName, c.bytes);
        bool fOk = true;
        RunLines("bsdtar -tf '" + Arch(c.pszName) + "' 2>&1", fOk);
        EXPECT_FALSE(fOk) << "bsdtar finds nothing wrong with " << c.pszName;
        std::vector<std::string> expected;
        for (const std::string &m : c.members)
            expected.push_back(path + "--> (" + m + ")");
        expected.push_back(c.pkind->pszErrorHead + std::string("Unable to read header - ") + path);
        EXPECT_EQ(ListNewer(*c.pkind, path), expected) << c.pszName;
    }
}

// Encrypted names are never asked for: one error line, nothing listed, and
// nothing read from the terminal.
TEST_F(NewerArchives, EncryptedHeadersGiveAnErrorLineAndNoPrompt) {
    if (!HaveTool("7z"))
        GTEST_SKIP() << "7z is not installed";
    ASSERT_TRUE(RunQuiet("cd '" + src_ + "' && 7z a -bd -psecret -mhe=on '" + Arch("HIDDEN.7Z") + "' ."));
    std::string path7z = "C:\\arch\\HIDDEN.7Z";
    std::string pathRar = Put("arch\\HIDDEN.RAR", kRarMark + RarMain(0x0080) + fx::Bytes(64, '\x5A'));
    EXPECT_EQ(ListNewer(k7z, path7z),
              std::vector<std::string>{"7zFile Error - Encrypted header - " + path7z});
    EXPECT_EQ(ListNewer(kRar, pathRar),
              std::vector<std::string>{"RarFile Error - Encrypted header - " + pathRar});
    // RAR 5 says so in a header of its own before every other.
    fx::Bytes crypt = fx::Bytes("\x04\x00\x00\x00\x0f", 5) + fx::Bytes(16, '\0');
    crypt = fx::Bytes(1, (char)crypt.size()) + crypt;
    fx::Bytes crc;
    fx::Put32(crc, Crc32(crypt));
    std::string pathRar5 =
        Put("arch\\HIDDEN5.RAR", fx::Bytes("Rar!\x1a\x07\x01\x00", 8) + crc + crypt + fx::Bytes(64, '\0'));
    EXPECT_EQ(ListNewer(kRar, pathRar5),
              std::vector<std::string>{"RarFile Error - Encrypted header - " + pathRar5});
}

// The walk of the tar kind goes once over the drive for all the endings and
// lists only files that have one; a name of another kind is left alone.
TEST_F(NewerArchives, TarWalkListsEveryEndingOnceAndLeavesOtherFilesAlone) {
    if (!HaveTool("tar") || !HaveTool("zstd") || !HaveTool("7z"))
        GTEST_SKIP() << "tar, zstd or 7z is not installed";
    const std::string cd = "cd '" + src_ + "' && ";
    ASSERT_TRUE(RunQuiet(cd + "tar cf '" + Arch("P.TAR") + "' README.TXT"));
    ASSERT_TRUE(RunQuiet(cd + "tar czf '" + Arch("q.tgz") + "' README.TXT"));
    std::filesystem::create_directories(Arch("deep"));
    ASSERT_TRUE(RunQuiet(cd + "tar cJf '" + Arch("deep/R.tar.xz") + "' README.TXT"));
    ASSERT_TRUE(RunQuiet(cd + "tar --zstd -cf '" + Arch("S.TZST") + "' README.TXT"));
    ASSERT_TRUE(RunQuiet(cd + "7z a -bd '" + Arch("U.7Z") + "' README.TXT"));
    ASSERT_TRUE(fx::WriteFile(Arch("TEXT.TXT"), "a text file the tar walk also meets"));
    ASSERT_TRUE(fx::WriteFile(Arch("OLD.TAR.Z"), "a compress(1) file is no kind of ours"));
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    FindFiles("C:\\*.T*", FILE_NORMAL, hwndResults_, "*.*");
    std::vector<std::string> lines = Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "C:\\arch\\P.TAR--> (README.TXT)", "C:\\arch\\S.TZST--> (README.TXT)",
                         "C:\\arch\\deep\\R.tar.xz--> (README.TXT)", "C:\\arch\\q.tgz--> (README.TXT)"}));
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    FindFiles("C:\\*.7Z", FILE_NORMAL, hwndResults_, "*.*");
    EXPECT_EQ(Lines(), std::vector<std::string>{"C:\\arch\\U.7Z--> (README.TXT)"});
}

// A stop while a large compressed tar is decompressed ends the listing at
// the next block: long before the whole would have been read, with no error
// line for the archive.
TEST_F(NewerArchives, StopInsideALargeCompressedTarEndsTheListingAtOnce) {
    if (!HaveTool("tar") || !HaveTool("bzip2"))
        GTEST_SKIP() << "tar or bzip2 is not installed";
    std::string big(24u << 20, '\0');
    std::mt19937 rng(99);
    for (char &c : big)
        c = "abcdefghijklmnop"[rng() & 15];
    ASSERT_TRUE(fx::WriteFile(src_ + "/huge/BULK.DAT", big));
    ASSERT_TRUE(fx::WriteFile(src_ + "/huge/ZLAST.TXT", "after the bulk"));
    ASSERT_TRUE(RunQuiet("cd '" + src_ + "/huge' && tar cf - BULK.DAT ZLAST.TXT | bzip2 -1 >'" +
                         Arch("BULK.TAR.BZ2") + "'"));
    std::string path = "C:\\arch\\BULK.TAR.BZ2";
    auto fnNow = [] { return std::chrono::steady_clock::now(); };
    auto t0 = fnNow();
    std::vector<std::string> whole = ListNewer(kTar, path);
    auto dWhole = fnNow() - t0;
    ASSERT_EQ(whole, (std::vector<std::string>{path + "--> (BULK.DAT)", path + "--> (ZLAST.TXT)"}));

    // The first line comes before the bulk is passed over; the stop comes
    // while it is.
    std::chrono::steady_clock::duration dAfterStop{};
    std::vector<std::string> lines = ListStopped(kTar, path, dWhole, &dAfterStop);
    EXPECT_EQ(lines, std::vector<std::string>{path + "--> (BULK.DAT)"});
    EXPECT_LT(dAfterStop, dWhole / 3) << "the listing went on after the stop";
}

// RAR members meet the table of member_case_table.h as the other kinds do.
TEST_F(NewerArchives, RarMembersMatchAsFilesOrExactly) {
    mc::ExpectTable(
        {"RAR",
         {mc::Set::Ascii, mc::Set::Utf8, mc::Set::Cp437},
         [this](const mc::Names &names) {
             fx::Bytes rar = kRarMark + RarMain();
             for (const std::string &name : names.stored)
                 rar += RarFile(name, "x");
             return Put(std::string("arch\\R-") + names.pszSet + ".RAR", rar + RarEnd());
         },
         [this](const std::string &path, PCSZ pszPattern) { return ListNewer(kRar, path, pszPattern); },
         ""});
}

// A small file that decompresses to far more than 1,000 times its size and
// more than the least budget ends with its kind's error line once it is
// over, after the members named before; the budget is lowered here from
// its 1 GiB so that the test reads little.
TEST_F(NewerArchives, CompressedTarsOverTheirBudgetEndInTheirKindsErrorLine) {
    if (!HaveTool("bzip2") || !HaveTool("xz"))
        GTEST_SKIP() << "bzip2 or xz is not installed";
    plat::kernel::SetDecompressFloor(32u << 20);
    struct FloorBack {
        ~FloorBack() { plat::kernel::SetDecompressFloor(1u << 30); }
    } floorBack;
    struct Case {
        const char *pszName;
        const char *pszTool;
        size_t cbStream;
        int cStreams;
        const char *pszLast;
    } cases[] = {
        {"BOMB.TAR.BZ2", "bzip2 -9", 16u << 20, 4, "TarFile Error - Too large when decompressed - "},
        {"BOMB.TXZ", "xz", 16u << 20, 4, "TarFile Error - Too large when decompressed - "},
        // Under the budget: the whole member is passed over.
        {"SMALL.TAR.BZ2", "bzip2 -9", 8u << 20, 2, nullptr},
        {"SMALL.TXZ", "xz", 8u << 20, 2, nullptr},
    };
    for (const Case &c : cases) {
        fx::Bytes tar = ZerosTar(c.pszTool, c.cbStream, c.cStreams, dir_.Root());
        ASSERT_FALSE(tar.empty()) << c.pszName;
        std::string path = Put(std::string("arch\\") + c.pszName, tar);
        std::vector<std::string> expected{path + "--> (ZEROS.BIN)"};
        if (c.pszLast)
            expected.push_back(c.pszLast + path);
        EXPECT_EQ(ListNewer(kTar, path), expected) << c.pszName;
        // While listings are kept, one the budget ended is not: the budget
        // may be another next time.
        plat::kernel::SetKeptArchiveMargin(0);
        DosSetFindKeep(TRUE);
        EXPECT_EQ(ListNewer(kTar, path), expected) << c.pszName;
        EXPECT_EQ(plat::kernel::QueryKept().cArchives, c.pszLast ? 0u : 1u) << c.pszName;
        DosSetFindKeep(FALSE);
        plat::kernel::SetKeptArchiveMargin(3'000'000'000LL);
    }
}

// Where passing over a member means unpacking it (a solid RAR 5 archive) the
// unpacked bytes are held to the budget; where the library passes over data
// without unpacking it (non-solid RAR 5, 7Z solid blocks, compressed CAB
// folders) nothing is unpacked, however much the members hold. The RAR 5
// archives are checked against bsdtar, which unpacks them.
TEST_F(NewerArchives, UnpackingToPassOverAMemberIsHeldToTheBudgetInEveryKind) {
    if (!HaveTool("bsdtar") || !HaveTool("7z") || !HaveTool("gcab"))
        GTEST_SKIP() << "bsdtar, 7z or gcab is not installed";
    plat::kernel::SetDecompressFloor(32u << 20);
    struct FloorBack {
        ~FloorBack() { plat::kernel::SetDecompressFloor(1u << 30); }
    } floorBack;
    // 64 MiB of zeros in each of two files, written as holes.
    const std::string zeros = dir_.Root() + "/zeros";
    std::filesystem::create_directories(zeros);
    ASSERT_TRUE(RunQuiet("cd '" + zeros + "' && truncate -s 64M Z1.BIN Z2.BIN && echo hi >A.TXT"));
    ASSERT_TRUE(RunQuiet("cd '" + zeros + "' && gcab -c -z '" + Arch("ZEROS.CAB") + "' Z1.BIN A.TXT"));
    ASSERT_TRUE(
        RunQuiet("cd '" + zeros + "' && 7z a -bd -ms=on '" + Arch("ZEROS.7Z") + "' Z1.BIN Z2.BIN A.TXT"));
    struct Case {
        const char *pszName;
        const NewerKind *pkind;
        unsigned cRepeats; // of a RAR 5 archive written here; 0 for an archiver's
        bool fSolid;
        std::vector<std::string> members;
        bool fTooLarge;
    } cases[] = {
        {"SOLID5.RAR", &kRar, 16384, true, {"ZEROS.BIN"}, true},              // 64 MiB
        {"UNDER5.RAR", &kRar, 4096, true, {"ZEROS.BIN", "AFTER.TXT"}, false}, // 16 MiB
        {"PLAIN5.RAR", &kRar, 16384, false, {"ZEROS.BIN", "AFTER.TXT"}, false},
        {"ZEROS.CAB", &kCab, 0, false, {"Z1.BIN", "A.TXT"}, false},
        {"ZEROS.7Z", &k7z, 0, true, {"A.TXT", "Z1.BIN", "Z2.BIN"}, false}, // 7z's order
    };
    for (const Case &c : cases) {
        std::string path = "C:\\arch\\" + std::string(c.pszName);
        if (c.cRepeats > 0) {
            Put(std::string("arch\\") + c.pszName, Rar5Zeros(c.cRepeats, c.fSolid));
            bool fOk = false;
            EXPECT_EQ(RunLines("bsdtar -xOf '" + Arch(c.pszName) + "' ZEROS.BIN | wc -c", fOk),
                      std::vector<std::string>{std::to_string(4097ull * (c.cRepeats + 1) + 1)})
                << c.pszName;
        }
        std::vector<std::string> expected;
        for (const std::string &m : c.members)
            expected.push_back(path + "--> (" + m + ")");
        if (c.fTooLarge)
            expected.push_back(c.pkind->pszErrorHead + std::string("Too large when decompressed - ") + path);
        EXPECT_EQ(ListNewer(*c.pkind, path), expected) << c.pszName;
    }
}

// A tar of 64 streams of zeros, a few kilobytes that decompress to 2.9 GB,
// and a solid RAR 5 archive of 62 KB that unpacks to 2 GB: left alone, the
// listing ends at the 1 GiB budget with the error line; a stop inside the
// data, where the archive gives the reading nothing more to read, ends it
// long before that. (bench/newer.sh times the stop.)
TEST_F(NewerArchives, StopInsideAStreamOfZerosEndsTheListingAtOnce) {
    if (!HaveTool("bzip2") || !HaveTool("xz"))
        GTEST_SKIP() << "bzip2 or xz is not installed";
    struct Case {
        const char *pszName;
        const NewerKind *pkind;
        fx::Bytes bytes;
    } cases[] = {
        {"ZEROS.TAR.BZ2", &kTar, ZerosTar("bzip2 -9", 45000192, 64, dir_.Root())},
        {"ZEROS.TXZ", &kTar, ZerosTar("xz", 45000192, 64, dir_.Root())},
        {"ZEROS.RAR", &kRar, Rar5Zeros(500000, true)},
    };
    auto fnNow = [] { return std::chrono::steady_clock::now(); };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.pszName;
        ASSERT_LT(c.bytes.size(), 1000000u) << c.pszName;
        std::string path = Put(std::string("arch\\") + c.pszName, c.bytes);
        auto t0 = fnNow();
        EXPECT_EQ(ListNewer(*c.pkind, path),
                  (std::vector<std::string>{path + "--> (ZEROS.BIN)",
                                            c.pkind->pszErrorHead +
                                                std::string("Too large when decompressed - ") + path}))
            << c.pszName;
        auto dWhole = fnNow() - t0;

        std::chrono::steady_clock::duration dAfterStop{};
        std::vector<std::string> lines = ListStopped(*c.pkind, path, dWhole, &dAfterStop);
        EXPECT_EQ(lines, std::vector<std::string>{path + "--> (ZEROS.BIN)"}) << c.pszName;
        EXPECT_LT(dAfterStop, dWhole / 5) << c.pszName << ": the listing went on after the stop";
    }
}

} // namespace
