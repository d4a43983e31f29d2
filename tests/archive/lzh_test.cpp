// The LZH walker on archives built byte by byte: headers of levels 0 to 3,
// end marks, cut-short headers and the open-failure line.
#include "archive_fixture.h"
#include "fixture.h"

namespace {

using fx::Bytes;
using fx::Kind;
using fx::LzhMember;
using fx::MemberLines;

class LzhLister : public fx::ListerTest {};

// Builds one header of the given level; directories go into the name for
// levels 0 and 1 and into the directory extension for 2 and 3.
Bytes LzhHeader(int level, const LzhMember &m) {
    switch (level) {
    case 0:
        return fx::LzhLevel0(m);
    case 1:
        return fx::LzhLevel1(m);
    case 2:
        return fx::LzhLevel2(m);
    default:
        return fx::LzhLevel3(m);
    }
}

class LzhLevels : public fx::ListerTest, public ::testing::WithParamInterface<int> {};

// Several members in a row, so that each next header is found by the real
// layout of the one before it.
TEST_P(LzhLevels, ListsEveryMemberByItsLastComponent) {
    int level = GetParam();
    std::vector<LzhMember> members = {
        {"README.TXT", "hello, world"},
        {level <= 1 ? "SRC\\NOTES.TXT" : "NOTES.TXT", std::string(300, 'n'), level >= 1 ? "SRC\xFF" : ""},
        {"EMPTY.DAT", ""},
        {level <= 1 ? "A\\B\\C.TXT" : "C.TXT", "c",
         level >= 1 ? "A\xFF"
                      "B\xFF"
                    : ""},
        {"lower.txt", "x"}};
    Bytes archive;
    for (const LzhMember &m : members)
        archive += LzhHeader(level, m);
    for (bool fEndMark : {true, false}) {
        std::string path = Put("DL\\TOOLS.LZH", fEndMark ? archive + Bytes(1, '\0') : archive);
        EXPECT_EQ(List(Kind::Lzh, path),
                  MemberLines(path, {"README.TXT", "NOTES.TXT", "EMPTY.DAT", "C.TXT", "lower.txt"}))
            << "level " << level << (fEndMark ? " with" : " without") << " end mark";
        EXPECT_EQ(List(Kind::Lzh, path, "*.TXT"),
                  MemberLines(path, {"README.TXT", "NOTES.TXT", "C.TXT", "lower.txt"}));
        fx::ExactMemberCase exact;
        EXPECT_EQ(List(Kind::Lzh, path, "*.TXT"), MemberLines(path, {"README.TXT", "NOTES.TXT", "C.TXT"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LzhLevels, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return "Level" + std::to_string(p.param);
                         });

TEST_F(LzhLister, StepsThroughMixedLevelsAndTheirVariants) {
    // A level-2 header of 256 bytes: the low byte of its size is 0, where
    // a level-0 or level-1 header would mark the end.
    LzhMember padMember{"PADDED.TXT", "22"};
    size_t cbUnpadded = fx::LzhLevel2(padMember).size() - padMember.data.size();
    Bytes padded = fx::LzhLevel2(padMember, 256 - cbUnpadded);
    ASSERT_EQ(padded[0], '\0');
    ASSERT_EQ(padded[1], '\1');
    Bytes archive = fx::LzhLevel0({"ZERO.TXT", "0000"}, "UXTRA-AREA") // extension area after the CRC
                    + fx::LzhLevel1({"LONG-NAME-FROM-EXTENSION.TXT", "11"}, true, "SHORT.TXT") + padded +
                    fx::LzhLevel3({"THREE.TXT", "333"}) + fx::LzhLevel2({"", "", "EMPTYDIR\xFF"}, 0, false) +
                    fx::LzhLevel1({"LAST.TXT", "x"}) + Bytes(1, '\0') + fx::LzhLevel0({"AFTER.TXT", ""});
    std::string path = Put("MIX.LZH", archive);
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"ZERO.TXT", "LONG-NAME-FROM-EXTENSION.TXT",
                                                        "PADDED.TXT", "THREE.TXT", "", "LAST.TXT"}));
}

// Extended headers are read through the cursor wherever they lie: one
// larger than its block, and runs of them whose fields fall on either
// side of a block's end.
TEST_F(LzhLister, ExtendedHeadersLargerThanTheBlockOrAcrossItsEndAreReadWhole) {
    std::string bigDir = std::string(9000, 'D') + "\xFF";
    Bytes archive = fx::LzhLevel1({"BIGDIR1.TXT", "1", bigDir}, true, "SHORT.TXT") +
                    fx::LzhLevel2({"BIGDIR2.TXT", "2", bigDir}) + fx::LzhLevel3({"BIGDIR3.TXT", "3", bigDir});
    std::vector<std::string> names = {"BIGDIR1.TXT", "BIGDIR2.TXT", "BIGDIR3.TXT"};
    // Six hundred short headers of two levels, several blocks of them.
    for (int i = 0; i < 600; i++) {
        std::string name = "M" + std::to_string(i) + ".TXT";
        archive += i % 2 ? fx::LzhLevel2({name, std::string((size_t)(i % 3), 'x'), "S\xFF"})
                         : fx::LzhLevel1({name, "y"}, true, "BASE");
        names.push_back(name);
    }
    std::string path = Put("BLOCKS.LZH", archive + Bytes(1, '\0'));
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, names));
}

TEST_F(LzhLister, EmptyAndOneByteFilesAddNoLine) {
    for (const Bytes &b : {Bytes(), Bytes(1, '\0'), Bytes(1, 'x'), Bytes(21, '\0')})
        EXPECT_TRUE(List(Kind::Lzh, Put("TINY.LZH", b)).empty()) << b.size();
}

TEST_F(LzhLister, ANameOfLengthZeroIsMatchedAsAnEmptyName) {
    std::string path = Put("NONAME.LZH", fx::LzhLevel0({"", "data"}) + fx::LzhLevel0({"B.TXT", ""}));
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"", "B.TXT"}));
    EXPECT_EQ(List(Kind::Lzh, path, "*.TXT"), MemberLines(path, {"B.TXT"}));
}

TEST_F(LzhLister, APackedSizePastTheEndListsTheMemberAndEndsQuietly) {
    Bytes first = fx::LzhLevel0({"FIRST.TXT", "1"});
    Bytes second = fx::LzhLevel0({"SECOND.TXT", "2"});
    second[9] = (char)0x7F; // packed size 0x007F0001
    std::string path = Put("FAR.LZH", first + second);
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"FIRST.TXT", "SECOND.TXT"}));
}

// A last header that the end of the file cuts short gives no line, for
// every level and every place of the cut.
TEST_F(LzhLister, AHeaderCutShortEndsTheListing) {
    for (int level = 0; level <= 3; level++) {
        Bytes first = LzhHeader(level, {"FIRST.TXT", "1"});
        Bytes last = LzhHeader(level, {"LASTNAME.TXT", "", level >= 1 ? "DIR\xFF" : ""});
        for (size_t cb = 1; cb < last.size(); cb++) {
            std::string path = Put("CUT.LZH", first + last.substr(0, cb));
            EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"FIRST.TXT"}))
                << "level " << level << " cut " << cb;
        }
        std::string path = Put("CUT.LZH", first + last);
        EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"FIRST.TXT", "LASTNAME.TXT"})) << level;
    }
}

// Damaged headers end the listing; none is taken as a member.
TEST_F(LzhLister, InconsistentHeadersEndTheListing) {
    Bytes good = fx::LzhLevel0({"GOOD.TXT", "g"});
    std::vector<Bytes> damaged;
    Bytes small = fx::LzhLevel0({"SMALL.TXT", ""});
    small[0] = 10; // header size smaller than its own name
    damaged.push_back(small);
    Bytes level7 = fx::LzhLevel0({"SEVEN.TXT", ""});
    level7[20] = 7; // no such header level
    damaged.push_back(level7);
    Bytes extLoop = fx::LzhLevel2({"LOOP.TXT", ""});
    extLoop[24] = 1; // a first extension smaller than its own fields
    extLoop[25] = 0;
    damaged.push_back(extLoop);
    Bytes extPast = fx::LzhLevel2({"PAST.TXT", ""});
    extPast[24] = (char)0xF0; // a first extension past the header's end
    damaged.push_back(extPast);
    Bytes word = fx::LzhLevel3({"WORD.TXT", ""});
    word[0] = 2; // level 3 needs word size 4
    damaged.push_back(word);
    Bytes ext1Past = fx::LzhLevel1({"ONE.TXT", "data"});
    ext1Past[7] = 1; // packed size smaller than the extended headers
    ext1Past[8] = ext1Past[9] = ext1Past[10] = 0;
    damaged.push_back(ext1Past);
    for (size_t i = 0; i < damaged.size(); i++) {
        std::string path = Put("DAMAGED.LZH", good + damaged[i] + good);
        EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {"GOOD.TXT"})) << "case " << i;
    }
}

struct WrittenCase {
    const char *pszWhat;
    Bytes bytes;
    std::vector<std::string> texts; // the texts between the parentheses
};

// Names the case in test output.
void PrintTo(const WrittenCase &c, std::ostream *os) {
    *os << c.pszWhat;
}

// A DOS executable's stub of cb bytes, with text in it that names a method.
Bytes ExeStub(size_t cb) {
    Bytes stub = "MZ" + Bytes(60, '\0') + "LHA's SFX -lh5- decoder" + Bytes(1, '\0');
    stub.resize(cb, '\x90');
    return stub;
}

// Files that are no LZH archive give no line; self-extractors, OS-9 and
// Shift-JIS names list what the archive holds.
std::vector<WrittenCase> LzhWrittenCases() {
    std::vector<WrittenCase> cases;
    Bytes archive = fx::LzhLevel0({"A.TXT", "aaaa"}) + fx::LzhLevel2({"B.TXT", "bb"}) + Bytes(1, '\0');
    cases.push_back({"MZ file of 100 bytes", ExeStub(100), {}});
    cases.push_back({"text file", Bytes("Some notes, not an archive at all.\r\n"), {}});
    cases.push_back({"ZIP file", fixture::ZipBytes({"A.TXT"}), {}});
    // A header whose method is no method ends the listing quietly.
    Bytes noMethod = fx::LzhLevel0({"NO.TXT", ""});
    noMethod[6] = 'x';
    cases.push_back({"no method after a member", fx::LzhLevel0({"A.TXT", ""}) + noMethod, {"A.TXT"}});
    cases.push_back({"self-extractor", ExeStub(1024) + archive, {"A.TXT", "B.TXT"}});
    // Decoys in the stub: a header whose checksum is wrong, one whose data
    // would run past the end of the file, and one of no level.
    Bytes badSum = fx::LzhLevel0({"DECOY1.TXT", "d"});
    badSum[1] = (char)(badSum[1] + 1);
    Bytes pastEnd = fx::LzhLevel0({"DECOY2.TXT", "d"});
    pastEnd[10] = 0x7F;
    pastEnd[1] = (char)(pastEnd[1] + 0x7F);
    Bytes noLevel = fx::LzhLevel0({"DECOY3.TXT", "d"});
    noLevel[20] = 9;
    noLevel[1] = (char)(noLevel[1] + 9);
    cases.push_back({"self-extractor with decoys",
                     ExeStub(300) + badSum + pastEnd + noLevel + ExeStub(200).substr(2) + archive,
                     {"A.TXT", "B.TXT"}});
    cases.push_back({"self-extractor, header past 256 KiB", ExeStub(256 * 1024) + archive, {}});
    cases.push_back({"self-extractor, header at the end of 256 KiB",
                     ExeStub(256 * 1024 - 1) + archive,
                     {"A.TXT", "B.TXT"}});
    cases.push_back({"stub without a header", ExeStub(5000), {}});
    // Stubs that are no executable: a .COM program begins with a jump, an
    // X68000 program with "HU"; a file that begins with no header is
    // searched as well.
    Bytes comStub = Bytes("\xE9\x10\x00", 3) + ExeStub(700).substr(2);
    cases.push_back({".COM self-extractor", comStub + archive, {"A.TXT", "B.TXT"}});
    cases.push_back({"X68000 self-extractor", "HU" + ExeStub(3000).substr(2) + archive, {"A.TXT", "B.TXT"}});
    cases.push_back(
        {"text in front of an archive", Bytes("Read me first.\r\n") + archive, {"A.TXT", "B.TXT"}});
    // A decoy whose checksum is right but whose extended headers run on
    // past the most a header found in a stub may span: the archive after
    // it is found.
    Bytes links;
    for (size_t i = 0; i < 70 * 1024 / 3; i++)
        links += Bytes("\x03\x03\x00", 3); // type 3, the next one's size 3
    Bytes base = fx::LzhCommon("-lh0-", links.size(), 0) + "\x20\x01\x0A"
                                                           "DECOY4.TXT";
    fx::Put16(base, 0); // CRC
    base += 'U';
    fx::Put16(base, 3); // the first extension is the first link
    Bytes runOn = fx::LzhSizeAndChecksum(base) + base + links;
    cases.push_back(
        {"self-extractor with a far-reaching decoy", ExeStub(300) + runOn + archive, {"A.TXT", "B.TXT"}});
    // OS-9/68k level-2 sizes are 2 bytes short: beside the same member from
    // Unix, each is listed and the one after it too.
    fx::LzhMember os9{"OS9.TXT", "nine", "DIR\xFF"};
    cases.push_back({"OS-9 level 2",
                     fx::LzhLevel2(os9, 0, true, 'K') + fx::LzhLevel2(os9) +
                         fx::LzhLevel2(os9, 0, true, 'K') + fx::LzhLevel0({"LAST.TXT", ""}),
                     {"OS9.TXT", "OS9.TXT", "OS9.TXT", "LAST.TXT"}});
    // 0x5C is the second byte of a Shift-JIS character: whole in the name
    // extension, and in the base header once the archive's names are read
    // as CP932.
    Bytes sjis = "\x95\x5C.txt";
    cases.push_back({"Shift-JIS name, levels 1 to 3",
                     fx::LzhLevel1({sjis, "1"}, true, "X.TXT") + fx::LzhLevel2({sjis, "2", "DIR\xFF"}) +
                         fx::LzhLevel3({sjis, "3"}),
                     {sjis, sjis, sjis}});
    cases.push_back({"Shift-JIS name in a base header",
                     fx::LzhLevel0({sjis, "0"}) + fx::LzhLevel1({sjis, "1"}),
                     {sjis, sjis}});
    return cases;
}

class LzhWritten : public fx::ListerTest, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(LzhWritten, ListsWhatTheArchiveHolds) {
    const WrittenCase &c = GetParam();
    std::string path = Put("WRITTEN.LZH", c.bytes);
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, c.texts)) << c.pszWhat;
}

INSTANTIATE_TEST_SUITE_P(Cases, LzhWritten, ::testing::ValuesIn(LzhWrittenCases()),
                         [](const auto &tpi) { return fixture::CaseName(tpi.param.pszWhat); });

// Places in a crafted stub that look like headers, each leading into
// extended headers that run to the end of the file.
enum class Decoys { WrongSums, RightSums, Level3 };

// A crafted self-extractor of cb bytes that holds no archive: an
// executable's signature, 256 decoys of the given kind, then extended
// headers of a few bytes each (type 3 and the next one's size) to the end.
Bytes CraftedStub(size_t cb, Decoys decoys) {
    size_t cbField = decoys == Decoys::Level3 ? 4 : 2;
    size_t offLinks = 64 + 256 * 40;
    Bytes b = "MZ" + Bytes(62, '\x90');
    for (int i = 0; i < 256; i++) {
        size_t off = b.size();
        Bytes h;
        if (decoys == Decoys::Level3) {
            // The total size reaches to the end of the file.
            fx::Put16(h, 4);
            h += fx::LzhCommon("-lh0-", 0, 0) + "\x20\x03";
            fx::Put16(h, 0);
            h += 'U';
            fx::Put32(h, cb - off);
            fx::Put32(h, offLinks - (off + 32));
            b += h;
            continue;
        }
        // A level-1 header whose packed size reaches to the end of the file
        // and whose first extension leads to the links.
        h = fx::LzhCommon("-lh0-", cb - (off + 32), 0) + "\x20\x01\x05X.TXT";
        fx::Put16(h, 0);
        h += 'U';
        fx::Put16(h, offLinks - (off + 32));
        Bytes head = fx::LzhSizeAndChecksum(h);
        if (decoys == Decoys::WrongSums)
            head[1] = (char)(head[1] + 1);
        b += head + h;
    }
    Bytes link = cbField == 2 ? Bytes("\x03\x03\x00", 3) : Bytes("\x03\x05\x00\x00\x00", 5);
    b.resize(offLinks - cbField, '\x90');
    b += link.substr(1);
    while (b.size() + link.size() <= cb)
        b += link;
    b.resize(cb, '\x90');
    return b;
}

// The bytes the calling thread has read from files so far.
uint64_t BytesReadByThread() {
    FILE *pf = std::fopen("/proc/thread-self/io", "r");
    unsigned long long cb = 0;
    if (pf) {
        EXPECT_EQ(std::fscanf(pf, "rchar: %llu", &cb), 1);
        std::fclose(pf);
    }
    return cb;
}

// A stub search reads what it searches and a bounded share for each place
// that passes the cheap checks and is read as a header, never the rest of
// the file; a stop ends it.
TEST_F(LzhLister, AStubSearchReadsNoMoreForALargerFile) {
    for (Decoys decoys : {Decoys::WrongSums, Decoys::RightSums, Decoys::Level3}) {
        uint64_t acbRead[2];
        for (int i = 0; i < 2; i++) {
            std::string path = Put("CRAFTED.LZH", CraftedStub((i == 0 ? 2u : 8u) << 20, decoys));
            uint64_t cbBefore = BytesReadByThread();
            EXPECT_TRUE(List(Kind::Lzh, path).empty());
            acbRead[i] = BytesReadByThread() - cbBefore;
        }
        EXPECT_LE(acbRead[1], acbRead[0] + 65536) << "decoys " << (int)decoys;
        // Decoys that the cheap checks refuse cost no read past the search.
        if (decoys != Decoys::RightSums) {
            EXPECT_LT(acbRead[1], 1u << 20) << "decoys " << (int)decoys;
        }
    }
    std::string path = Put("CRAFTED.LZH", CraftedStub(2u << 20, Decoys::RightSums));
    uint64_t cbBefore = BytesReadByThread();
    List(Kind::Lzh, path);
    uint64_t cbRun = BytesReadByThread() - cbBefore;
    fContinueSearch = 0;
    cbBefore = BytesReadByThread();
    List(Kind::Lzh, path);
    EXPECT_LT((BytesReadByThread() - cbBefore) * 16, cbRun);
}

TEST_F(LzhLister, ShowsWholeNamesAndCutsOverlongLinesAt259) {
    std::string longName(200, 'L');
    longName += ".TEXT";
    std::string path =
        Put("LONG.LZH", fx::LzhLevel2({longName, ""}) + fx::LzhLevel0({"DIR\\" + longName, ""}));
    EXPECT_EQ(List(Kind::Lzh, path), MemberLines(path, {longName, longName}));
    std::string veryLong(400, 'V');
    path = Put("VERYLONG.LZH", fx::LzhLevel2({veryLong, ""}));
    std::vector<std::string> lines = List(Kind::Lzh, path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (path + "--> (" + veryLong + ")").substr(0, 259));
}

TEST_F(LzhLister, AnArchiveThatCannotBeOpenedGivesItsErrorLine) {
    EXPECT_EQ(List(Kind::Lzh, "C:\\DL\\NOSUCH.LZH"),
              std::vector<std::string>{fx::kLzhOpen + std::string("C:\\DL\\NOSUCH.LZH")});
    std::string longPath = "C:\\" + std::string(250, 'N') + ".LZH";
    EXPECT_EQ(List(Kind::Lzh, longPath), std::vector<std::string>{(fx::kLzhOpen + longPath).substr(0, 259)});
}

TEST_F(LzhLister, AStopAfterAHeaderEndsTheListingWithoutItsLine) {
    std::string path = Put("STOP.LZH", fx::LzhLevel0({"A.TXT", ""}) + fx::LzhLevel1({"B.TXT", ""}) +
                                           fx::LzhLevel2({"C.TXT", ""}));
    plat::SetListInsertObserver(hwndResults_, [](HWND, const char *, size_t, ULONG) { fContinueSearch = 0; });
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    ListLzhArchive("*.*", path.c_str(), hwndResults_);
    EXPECT_EQ(Lines(), MemberLines(path, {"A.TXT"}));
}

} // namespace
