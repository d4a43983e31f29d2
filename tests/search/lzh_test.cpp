// The LZH walker on archives built byte by byte: headers of levels 0 to 3,
// end marks, cut-short headers and the open-failure line.
#include "archive_fixture.h"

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
        EXPECT_EQ(List(Kind::Lzh, path, "*.TXT"), MemberLines(path, {"README.TXT", "NOTES.TXT", "C.TXT"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LzhLevels, ::testing::Values(0, 1, 2, 3));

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
    plat::SetListInsertObserver(hwndResults_, [](HWND, const char *, size_t) { fContinueSearch = 0; });
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    ListLzhArchive("*.*", path.c_str(), hwndResults_);
    EXPECT_EQ(Lines(), MemberLines(path, {"A.TXT"}));
}

} // namespace
