// The ZIP lister on archives built byte by byte: member lines, the damage
// cases and their error lines, large directories and the ZIP64 form.
#include "archive_fixture.h"
#include "fixture.h"

#include <cstring>

namespace {

using fx::Bytes;
using fx::Kind;
using fx::MemberLines;
using fx::ZipMember;

class ZipLister : public fx::ListerTest {};

TEST_F(ZipLister, ListsEveryMatchingMemberWithItsDirectoryTwoSlashesApart) {
    std::string path = Put("DL\\PACK.ZIP", fx::ZipArchive({{"README.TXT", "hello"},
                                                           {"SRC/NOTES.TXT", "n"},
                                                           {"A/B/C.TXT", ""},
                                                           {"SRC/", ""},
                                                           {"DOC\\WIN.TXT", "w"},
                                                           {"lower.txt", "l"},
                                                           {"SRC/MAIN.C", "m"}}));
    EXPECT_EQ(List(Kind::Zip, path),
              MemberLines(path, {"/README.TXT", "SRC//NOTES.TXT", "A/B//C.TXT", "SRC//", "/DOC\\WIN.TXT",
                                 "/lower.txt", "SRC//MAIN.C"}));
    EXPECT_EQ(
        List(Kind::Zip, path, "*.TXT"),
        MemberLines(path, {"/README.TXT", "SRC//NOTES.TXT", "A/B//C.TXT", "/DOC\\WIN.TXT", "/lower.txt"}));
    {
        fx::ExactMemberCase exact;
        EXPECT_EQ(List(Kind::Zip, path, "*.TXT"),
                  MemberLines(path, {"/README.TXT", "SRC//NOTES.TXT", "A/B//C.TXT", "/DOC\\WIN.TXT"}));
    }
    EXPECT_EQ(path, "C:\\DL\\PACK.ZIP");
    EXPECT_EQ(List(Kind::Zip, path, "*.C")[0], "C:\\DL\\PACK.ZIP--> (SRC//MAIN.C)");
}

struct DamageCase {
    const char *pszWhat;
    Bytes bytes;
    std::vector<std::string> texts; // member texts before the error line
    const char *pszError;           // nullptr: no error line
};

// Names the case in test output.
void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.pszWhat;
}

class ZipDamage : public fx::ListerTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ZipDamage, GivesTheMembersBeforeTheDamageAndItsErrorLine) {
    const DamageCase &c = GetParam();
    std::string path = Put("BAD.ZIP", c.bytes);
    std::vector<std::string> expected = MemberLines(path, c.texts);
    if (c.pszError)
        expected.push_back(std::string(c.pszError) + path);
    EXPECT_EQ(List(Kind::Zip, path), expected) << c.pszWhat;
}

std::vector<DamageCase> ZipDamageCases() {
    std::vector<DamageCase> cases;
    std::vector<ZipMember> three = {{"ONE.TXT", "1"}, {"D/TWO.TXT", "22"}, {"THREE.TXT", "333"}};
    static const char *const apszTiny[] = {"empty file", "file of 1 byte", "file of 2 bytes",
                                           "file of 3 bytes"};
    for (int cb = 0; cb <= 3; cb++)
        cases.push_back({apszTiny[cb], Bytes(cb, 'P'), {}, fx::kNoEnd});
    cases.push_back({"no end record", fx::ZipBody(three).bytes, {}, fx::kNoEnd});
    // The record lies 2,100 bytes before the end, past the first buffer.
    cases.push_back({"comment of 2,100 bytes",
                     fx::ZipArchive(three, std::string(2100, 'c')),
                     {"/ONE.TXT", "D//TWO.TXT", "/THREE.TXT"},
                     nullptr});
    // The record's count and offset fields would lie beyond the bytes read.
    cases.push_back({"record cut off at its count",
                     fx::ZipBody(three).bytes + Bytes("PK\x05\x06\0\0\0\0", 8),
                     {},
                     fx::kNoEnd});
    Bytes cutOffset = fx::ZipArchive(three);
    cutOffset.resize(cutOffset.size() - 4);
    cases.push_back({"record cut off at its offset", cutOffset, {}, fx::kNoEnd});
    cases.push_back({"count 0", fx::ZipArchive(three, "", 0), {}, nullptr});
    cases.push_back({"count larger than the headers",
                     fx::ZipArchive(three, "", 5),
                     {"/ONE.TXT", "D//TWO.TXT", "/THREE.TXT"},
                     fx::kBadDir});
    cases.push_back({"count smaller than the headers",
                     fx::ZipArchive(three, "", 2),
                     {"/ONE.TXT", "D//TWO.TXT"},
                     nullptr});
    {
        fx::ZipLayout z = fx::ZipBody(three);
        cases.push_back({"directory offset beyond the file",
                         z.bytes + fx::ZipEndRecord(3, z.cbDirectory, z.bytes.size() + 1000),
                         {},
                         fx::kBadDir});
        cases.push_back({"directory offset at the end record",
                         z.bytes + fx::ZipEndRecord(3, z.cbDirectory, z.bytes.size()),
                         {},
                         fx::kBadDir});
        Bytes wrongMark = z.bytes;
        wrongMark[z.offDirectory + fx::ZipCentralHeader(three[0], 0).size() + 3] = 0x03;
        cases.push_back({"second header with a wrong signature",
                         wrongMark + fx::ZipEndRecord(3, z.cbDirectory, z.offDirectory),
                         {"/ONE.TXT"},
                         fx::kBadDir});
    }
    {
        // The last header's name runs past the end of the file.
        ZipMember m{"LONGNAME.TXT", "x"};
        Bytes header = fx::ZipCentralHeader(m, 0);
        header[28] = (char)0xFF;
        header[29] = (char)0x7F;
        Bytes local = fx::ZipLocalHeader(m);
        cases.push_back({"name past the bytes read",
                         local + header + fx::ZipEndRecord(1, 1, local.size()),
                         {},
                         fx::kBadDir});
        // An extra field that reaches past the end.
        Bytes extra = fx::ZipCentralHeader(m, 0);
        extra[30] = (char)0x00;
        extra[31] = (char)0x10;
        cases.push_back({"extra field past the bytes read",
                         local + extra + fx::ZipEndRecord(1, 1, local.size()),
                         {},
                         fx::kBadDir});
        // A header whose fixed part is cut by the end of the file.
        Bytes cut = fx::ZipCentralHeader(m, 0).substr(0, 30);
        Bytes tail = local + cut;
        Bytes endRec = fx::ZipEndRecord(1, 46, local.size());
        cases.push_back({"header cut short", tail + endRec, {}, fx::kBadDir});
    }
    {
        // The bytes 50 4B 05 06 in the comment: the last of them is the record.
        fx::ZipLayout z = fx::ZipBody(three);
        Bytes fake = fx::ZipEndRecord(1, z.cbDirectory, z.offDirectory);
        cases.push_back({"record inside the comment",
                         z.bytes + fx::ZipEndRecord(3, z.cbDirectory, z.offDirectory, "x" + fake),
                         {"/ONE.TXT"},
                         nullptr});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipDamage, ::testing::ValuesIn(ZipDamageCases()),
                         [](const auto &tpi) { return fixture::CaseName(tpi.param.pszWhat); });

// Archives as archivers and copying tools leave them: long comments,
// padding, signatures inside comments and bytes in front of the archive.
std::vector<DamageCase> ZipWrittenCases() {
    std::vector<DamageCase> cases;
    std::vector<ZipMember> two = {{"A.TXT", "a"}, {"DIR/B.TXT", "bb"}};
    std::vector<std::string> texts = {"/A.TXT", "DIR//B.TXT"};
    cases.push_back({"comment of 3,000 bytes", fx::ZipArchive(two, std::string(3000, 'c')), texts, nullptr});
    cases.push_back(
        {"comment of 65,535 bytes", fx::ZipArchive(two, std::string(65535, 'c')), texts, nullptr});
    cases.push_back(
        {"20 KiB of zeros after the record", fx::ZipArchive(two) + Bytes(20480, '\0'), texts, nullptr});
    // Past the longest comment the record is no longer sought.
    cases.push_back(
        {"64 KiB of zeros after the record", fx::ZipArchive(two) + Bytes(65536, '\0'), {}, fx::kNoEnd});
    // A signature in the comment whose record, or the comment it claims,
    // would run past the end of the file.
    cases.push_back({"signature near the end of the comment", fx::ZipArchive(two, "see PK\x05\x06 here"),
                     texts, nullptr});
    cases.push_back({"signature with a comment length past the end",
                     fx::ZipArchive(two, Bytes("PK\x05\x06", 4) + std::string(40, 'z')), texts, nullptr});
    // A file cut inside its comment: its record is the only one and states
    // more comment than is left, so the nearest whole record is taken; a
    // signature in the part of the comment kept is nearer still.
    Bytes cutComment = fx::ZipArchive(two, std::string(3000, 'c'));
    cases.push_back(
        {"cut inside its comment", cutComment.substr(0, cutComment.size() - 2900), texts, nullptr});
    cases.push_back({"cut 1 byte before the end of its comment", cutComment.substr(0, cutComment.size() - 1),
                     texts, nullptr});
    Bytes cutFake = fx::ZipArchive(two, "see PK\x05\x06 here" + std::string(3000, 'c'));
    cases.push_back(
        {"cut inside a comment with a signature", cutFake.substr(0, cutFake.size() - 100), {}, fx::kBadDir});
    // Offsets that count from the archive's own start, a stub in front.
    Bytes script = "#!/bin/sh\nexec unzip \"$0\" \"$@\"\n";
    Bytes stub = "MZ" + Bytes(1022, '\x90');
    cases.push_back({"shell script in front", script + fx::ZipArchive(two), texts, nullptr});
    cases.push_back({"1,024-byte stub in front", stub + fx::ZipArchive(two), texts, nullptr});
    cases.push_back({"stub in front of the ZIP64 form", stub + fx::Zip64Archive(two), texts, nullptr});
    cases.push_back(
        {"shell script in front of the ZIP64 form", script + fx::Zip64Archive(two), texts, nullptr});
    // Offsets adjusted to count from the file's start.
    cases.push_back(
        {"stub, offsets adjusted", stub + fx::ZipArchive(two, "", -1, stub.size()), texts, nullptr});
    cases.push_back(
        {"stub, ZIP64 offsets adjusted", stub + fx::Zip64Archive(two, stub.size()), texts, nullptr});
    // Bytes missing in front put the directory before its stated place.
    cases.push_back({"first 9 bytes missing", fx::ZipArchive(two).substr(9), {}, fx::kBadDir});
    cases.push_back(
        {"first 9 bytes of the ZIP64 form missing", fx::Zip64Archive(two).substr(9), {}, fx::kBadDir});
    // Bytes in front and a directory size that points at no header.
    Bytes wrongSize = stub + fx::ZipArchive(two);
    wrongSize[wrongSize.size() - 10] = 0x10;
    cases.push_back({"stub in front, wrong directory size", wrongSize, {}, fx::kBadDir});
    return cases;
}

// The same checks: every member, then the error line where there is one.
INSTANTIATE_TEST_SUITE_P(Written, ZipDamage, ::testing::ValuesIn(ZipWrittenCases()),
                         [](const auto &tpi) { return fixture::CaseName(tpi.param.pszWhat); });

TEST_F(ZipLister, ReadsAnArchiveOfExactly2048BytesWhole) {
    std::vector<ZipMember> members = {{"FIRST.TXT", std::string(600, 'a')}, {"SECOND.TXT", "b"}};
    Bytes body = fx::ZipArchive(members);
    for (long cbTotal : {2047L, 2048L, 2049L}) {
        std::string comment(cbTotal - body.size(), 'z');
        std::string path = Put("EXACT.ZIP", fx::ZipArchive(members, comment));
        ASSERT_EQ(std::filesystem::file_size(HostPath("EXACT.ZIP")), (uintmax_t)cbTotal);
        EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, {"/FIRST.TXT", "/SECOND.TXT"})) << cbTotal;
    }
}

// The directory and comment pass 64 KiB: every member is still listed.
TEST_F(ZipLister, ListsADirectoryLargerThan64KiB) {
    std::vector<ZipMember> members;
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; i++) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "SOURCE/TREE/LEVEL%02d/FILE%05d.DAT", i % 37, i);
        members.push_back({sz, ""});
        std::string name = sz;
        size_t iSlash = name.rfind('/');
        texts.push_back(name.substr(0, iSlash + 1) + "/" + name.substr(iSlash + 1));
    }
    fx::ZipLayout z = fx::ZipBody(members);
    ASSERT_GT(z.cbDirectory, 65536u);
    std::string path = Put("BIG.ZIP", fx::ZipArchive(members, std::string(1500, 'c')));
    EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, texts));
}

TEST_F(ZipLister, ListsTheZip64FormFromItsZip64Record) {
    std::vector<ZipMember> members = {{"A.TXT", "a"}, {"DIR/B.TXT", "b"}};
    std::string path = Put("Z64.ZIP", fx::Zip64Archive(members));
    EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, {"/A.TXT", "DIR//B.TXT"}));

    // A saturated count alone also sends the lister to the ZIP64 record.
    fx::ZipLayout z = fx::ZipBody(members);
    Bytes countOnly = z.bytes + fx::Zip64Trailer(2, z.cbDirectory, z.offDirectory, z.bytes.size()) +
                      fx::ZipEndRecord(0xFFFF, z.cbDirectory, z.offDirectory);
    path = Put("Z64C.ZIP", countOnly);
    EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, {"/A.TXT", "DIR//B.TXT"}));

    // A locator that points past the ZIP64 record, or past the file: bytes
    // are missing.
    for (uint64_t offRecord : {(uint64_t)z.bytes.size() + 500, UINT64_MAX - 10}) {
        Bytes lost = z.bytes + fx::Zip64Trailer(2, z.cbDirectory, z.offDirectory, offRecord) +
                     fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
        path = Put("LOST.ZIP", lost);
        EXPECT_EQ(List(Kind::Zip, path), std::vector<std::string>{fx::kBadDir + path}) << offRecord;
    }
    // One that points before it finds it right in front of the locator,
    // as for bytes in front of the archive.
    path = Put("LOST.ZIP", z.bytes + fx::Zip64Trailer(2, z.cbDirectory, z.offDirectory, 0) +
                               fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, {"/A.TXT", "DIR//B.TXT"}));
    // No ZIP64 record where the locator says nor in front of it.
    Bytes none = z.bytes + fx::Zip64Trailer(2, z.cbDirectory, z.offDirectory, 0) +
                 fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    none[z.bytes.size() + 3] = 0x05;
    path = Put("LOST.ZIP", none);
    EXPECT_EQ(List(Kind::Zip, path), std::vector<std::string>{fx::kBadDir + path});
    // A ZIP64 record whose directory offset lies beyond the file.
    Bytes far = z.bytes + fx::Zip64Trailer(2, z.cbDirectory, 1ULL << 40, z.bytes.size()) +
                fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    path = Put("FAR.ZIP", far);
    EXPECT_EQ(List(Kind::Zip, path), std::vector<std::string>{fx::kBadDir + path});
}

// A directory 300 MiB before its end record, a sparse stretch between
// them, is listed: the directory is read header by header, not the tail
// whole.
TEST_F(ZipLister, ListsADirectoryFarBeforeItsEndRecord) {
    fx::ZipLayout z = fx::ZipBody({{"A.TXT", "a"}, {"DIR/B.TXT", "b"}});
    std::string path = Put("HUGE.ZIP", z.bytes);
    FILE *pf = std::fopen(HostPath("HUGE.ZIP").c_str(), "r+b");
    ASSERT_NE(pf, nullptr);
    const off_t cbFile = (off_t)300 * 1024 * 1024;
    Bytes rec = fx::ZipEndRecord(2, z.cbDirectory, z.offDirectory);
    ASSERT_EQ(fseeko(pf, cbFile - (off_t)rec.size(), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(rec.data(), 1, rec.size(), pf), rec.size());
    ASSERT_EQ(std::fclose(pf), 0);
    EXPECT_EQ(List(Kind::Zip, path), MemberLines(path, {"/A.TXT", "DIR//B.TXT"}));
}

TEST_F(ZipLister, ShowsWholeNamesAndCutsOverlongLinesAt259) {
    std::string longName = "VERY/LONG/DIRECTORY/NAMES/THAT/GO/ON/" + std::string(40, 'D') + "/" +
                           "A_MEMBER_NAME_LONGER_THAN_THIRTEEN.TEXT";
    std::string path = Put("LONG.ZIP", fx::ZipArchive({{longName, ""}}));
    std::vector<std::string> lines = List(Kind::Zip, path);
    ASSERT_EQ(lines.size(), 1u);
    size_t iSlash = longName.rfind('/');
    EXPECT_EQ(lines[0],
              path + "--> (" + longName.substr(0, iSlash + 1) + "/" + longName.substr(iSlash + 1) + ")");

    // An archive path of some 230 characters: the line keeps its start.
    std::string rel = std::string(60, 'P') + "\\" + std::string(60, 'Q') + "\\" + std::string(60, 'R') +
                      "\\" + std::string(40, 'S') + ".ZIP";
    std::string deep = Put(rel, fx::ZipArchive({{longName, ""}}));
    lines = List(Kind::Zip, deep);
    ASSERT_EQ(lines.size(), 1u);
    std::string full =
        deep + "--> (" + longName.substr(0, iSlash + 1) + "/" + longName.substr(iSlash + 1) + ")";
    EXPECT_EQ(lines[0], full.substr(0, 259));

    // The error line of a long path is cut the same way.
    std::string bad = Put(std::string(60, 'P') + "\\" + std::string(60, 'Q') + "\\" + std::string(60, 'R') +
                              "\\" + std::string(60, 'T') + ".ZIP",
                          "PK");
    lines = List(Kind::Zip, bad);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (fx::kNoEnd + bad).substr(0, 259));
}

TEST_F(ZipLister, AddsNoLineForAnArchiveThatCannotBeOpened) {
    EXPECT_TRUE(List(Kind::Zip, "C:\\NOSUCH.ZIP").empty());
    Put("ADIR.ZIP\\X", "x"); // a directory named like an archive
    EXPECT_TRUE(List(Kind::Zip, "C:\\ADIR.ZIP").empty());
}

TEST_F(ZipLister, AStopBetweenEntriesEndsTheListingWithoutAnErrorLine) {
    // Five entries announced, three present: without the stop this would
    // end with the "Bad" line.
    std::string path = Put("STOP.ZIP", fx::ZipArchive({{"A.TXT", ""}, {"B.TXT", ""}, {"C.TXT", ""}}, "", 5));
    plat::SetListInsertObserver(hwndResults_, [](HWND, const char *, size_t, ULONG) { fContinueSearch = 0; });
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    ListZipArchive("*.*", path.c_str(), hwndResults_);
    EXPECT_EQ(Lines(), MemberLines(path, {"/A.TXT"}));
}

TEST_F(ZipLister, ReturnsTheResultCodesOfItsWalk) {
    struct {
        Bytes bytes;
        USHORT usExpected;
    } cases[] = {
        {fx::ZipArchive({{"A.TXT", ""}}), ZIP_DONE},
        {Bytes("PK\x05", 3), ZIP_NOENDRECORD},
        {fx::ZipArchive({{"A.TXT", ""}}, "", 2), ZIP_BADDIRECTORY},
    };
    for (auto &c : cases) {
        Put("CODE.ZIP", c.bytes);
        FILE *pf = std::fopen(HostPath("CODE.ZIP").c_str(), "rb");
        ASSERT_NE(pf, nullptr);
        EXPECT_EQ(ReadZipDirectory(pf, "C:\\CODE.ZIP", "*.*", hwndResults_), c.usExpected);
        std::fclose(pf);
    }
}

} // namespace
