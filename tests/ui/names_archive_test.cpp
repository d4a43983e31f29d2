// Member names as their archivers meant them, on archives built byte by
// byte: the encodings ZIP and LZH declare, the vote of an archive's
// undeclared names, and the LZH path cut inside a two-byte character. Each
// line keeps its stored bytes; what the dialog shows is read from them by
// the line's code page.
#include "archive_fixture.h"
#include "fixture.h"
#include "ui.h"

#include <iconv.h>

#include <algorithm>

namespace {

using fx::Bytes;
using fx::Kind;

// A line as the list keeps it, and as the dialog shows it.
struct Shown {
    std::string stored; // the line's text up to its terminator
    USHORT lcp;
    std::string shown;
};

class NamesTest : public fx::ListerTest {
  protected:
    std::vector<Shown> ListShown(Kind kind, const std::string &path, const char *pszPattern = "*.*") {
        List(kind, path, pszPattern);
        std::vector<Shown> out;
        LONG c = LONGFROMMR(WinSendMsg(hwndResults_, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
        for (LONG i = 0; i < c; i++) {
            char achItem[CCHMAXITEM] = "";
            WinSendMsg(hwndResults_, LM_QUERYITEMTEXT, MPFROMITEMCCH(i, sizeof achItem), achItem);
            ULONG ulInfo =
                (ULONG)(uintptr_t)WinSendMsg(hwndResults_, LM_QUERYITEMHANDLE, MPFROMLONG(i), MPVOID);
            char achShown[CCHMAXLINEUTF8];
            ResultLineToUtf8(0, achItem, ulInfo, achShown, sizeof achShown);
            out.push_back({achItem, LINECODEPAGE(ulInfo), achShown});
        }
        return out;
    }
    // The texts between the parentheses, as shown.
    std::vector<std::string> ShownTexts(Kind kind, const std::string &path) {
        std::vector<std::string> texts;
        for (const Shown &s : ListShown(kind, path)) {
            size_t ib = s.shown.find("--> (");
            texts.push_back(ib == std::string::npos ? s.shown
                                                    : s.shown.substr(ib + 5, s.shown.size() - ib - 6));
        }
        return texts;
    }
};

using fx::UnicodePath;

// A ZIP archive whose entries have general-purpose bit 11 set.
Bytes ZipWithUtf8Flag(const std::vector<fx::ZipMember> &members) {
    fx::ZipLayout z = fx::ZipBody(members);
    size_t ib = z.offDirectory;
    for (size_t i = 0; i < members.size(); i++) {
        z.bytes[ib + 9] = (char)(z.bytes[ib + 9] | 0x08);
        ib += 46 + members[i].name.size() + members[i].extra.size() + members[i].comment.size();
    }
    return z.bytes + fx::ZipEndRecord(members.size(), z.cbDirectory, z.offDirectory);
}

// A level-2 header whose extended headers are exts (after the header CRC).
Bytes LzhLevel2With(const std::vector<Bytes> &exts, const std::string &data) {
    std::vector<Bytes> all{fx::LzhExt(0x00, Bytes("\x12\x34", 2))};
    all.insert(all.end(), exts.begin(), exts.end());
    Bytes firstSize;
    Bytes chain = fx::LzhExtChain(all, 2, firstSize);
    Bytes h = fx::LzhCommon("-lh0-", data.size(), data.size());
    h += (char)0x20;
    h += (char)2;
    fx::Put16(h, 0x1234);
    h += 'W';
    h += firstSize;
    h += chain;
    Bytes b;
    fx::Put16(b, h.size() + 2);
    return b + h + data;
}

Bytes Le32(ULONG v) {
    Bytes b;
    fx::Put32(b, v);
    return b;
}

// "ソフト表" in CP932: two of its characters end in 0x5C.
const std::string kSofutohyo = "\x83\x5C\x83\x74\x83\x67\x95\x5C";
const std::string kSofutohyoUtf8 = "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE8\xA1\xA8";

TEST_F(NamesTest, EachArchiveShowsItsTrueNames) {
    // ソ表.txt in UTF-16LE.
    const Bytes utf16("\xBD\x30\x68\x88.\0t\0x\0t\0", 12);
    const struct {
        const char *pszWhat;
        Kind kind;
        Bytes bytes;
        std::vector<std::string> texts;
    } aCases[] = {
        {"ZIP with the Unicode Path extra field",
         Kind::Zip,
         fx::ZipArchive({{"CAF\x90.TXT", "x", UnicodePath("CAF\x90.TXT", "Caf\xC3\xA9-\xC3\xBC.txt")},
                         {"JP.TXT", "x", UnicodePath("JP.TXT", "\xE3\x82\xBD\xE8\xA1\xA8.txt")},
                         {"DIR/SUB.TXT", "x",
                          UnicodePath("DIR/SUB.TXT", "D\xC3\x8FR/s\xC3\xBC"
                                                     "b.txt")}}),
         {"/Caf\xC3\xA9-\xC3\xBC.txt", "/\xE3\x82\xBD\xE8\xA1\xA8.txt",
          "D\xC3\x8FR//s\xC3\xBC"
          "b.txt"}},
        {"ZIP whose Unicode Path has a bad CRC",
         Kind::Zip,
         fx::ZipArchive({{"CAF\x90.TXT", "x", UnicodePath("CAF\x90.TXT", "WRONG.txt", 1)}}),
         {"/CAF\xC3\x89.TXT"}},
        {"ZIP from Russian DOS",
         Kind::Zip,
         fx::ZipArchive({{"\x8F\x90\x88\x82\x85\x92.TXT", "x"}}),
         {"/\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT"}},
        {"ZIP from Japanese DOS",
         Kind::Zip,
         fx::ZipArchive({{kSofutohyo + ".TXT", "x"}}),
         {"/" + kSofutohyoUtf8 + ".TXT"}},
        {"ZIP from Western DOS", Kind::Zip, fx::ZipArchive({{"CAF\x90.TXT", "x"}}), {"/CAF\xC3\x89.TXT"}},
        {"ZIP with bit 11 over CP437 bytes",
         Kind::Zip,
         ZipWithUtf8Flag({{"CAF\x90.TXT", "x"}}),
         {"/CAF\xC3\x89.TXT"}},
        {"ZIP with bit 11 over UTF-8",
         Kind::Zip,
         ZipWithUtf8Flag({{"Caf\xC3\xA9.txt", "x"}}),
         {"/Caf\xC3\xA9.txt"}},
        {"LZH level 0 from Japanese DOS",
         Kind::Lzh,
         fx::LzhLevel0({kSofutohyo + ".TXT", "x"}),
         {kSofutohyoUtf8 + ".TXT"}},
        {"LZH with the code page extension 932",
         Kind::Lzh,
         LzhLevel2With({fx::LzhExt(0x46, Le32(932)), fx::LzhExt(0x01, "\x8A\xBF\x8E\x9A.txt")}, "x"),
         {"\xE6\xBC\xA2\xE5\xAD\x97.txt"}},
        {"LZH with UTF-16 name extensions",
         Kind::Lzh,
         LzhLevel2With({fx::LzhExt(0x01, "______.txt"), fx::LzhExt(0x44, utf16),
                        fx::LzhExt(0x45, Bytes("D\0I\0R\0", 6))},
                       "x"),
         {"\xE3\x82\xBD\xE8\xA1\xA8.txt"}},
        {"LZH with only a UTF-16 name",
         Kind::Lzh,
         LzhLevel2With({fx::LzhExt(0x44, utf16)}, "x"),
         {"\xE3\x82\xBD\xE8\xA1\xA8.txt"}},
    };
    for (const auto &c : aCases) {
        std::string path = Put(c.kind == Kind::Zip ? "NAMES.ZIP" : "NAMES.LZH", c.bytes);
        EXPECT_EQ(ShownTexts(c.kind, path), c.texts) << c.pszWhat;
    }
}

TEST_F(NamesTest, LinesKeepTheStoredBytesForMatchingAndSayHowTheyAreRead) {
    std::string path =
        Put("KEEP.ZIP", fx::ZipArchive({{"CAF\x90.TXT", "x", UnicodePath("CAF\x90.TXT", "Caf\xC3\xA9.txt")},
                                        {"DOC/\x8A\xBF.TXT", "x"}}));
    std::vector<Shown> lines = ListShown(Kind::Zip, path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].stored, path + "--> (/CAF\x90.TXT)");
    EXPECT_EQ(lines[0].lcp, LCP_DECLARED);
    EXPECT_EQ(lines[0].shown, path + "--> (/Caf\xC3\xA9.txt)");
    EXPECT_EQ(lines[1].stored, path + "--> (DOC//\x8A\xBF.TXT)");
    EXPECT_EQ(lines[1].lcp, LCP_CP932);
    EXPECT_EQ(lines[1].shown, path + "--> (DOC//\xE6\xBC\xA2.TXT)");
    // The pattern meets the name part as it is shown: the declared
    // Café.txt and 漢.TXT read as CP932, in either case.
    EXPECT_EQ(ListShown(Kind::Zip, path, "CAF?.TXT").size(), 1u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "*.txt").size(), 2u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "caf\xC3\xA9.*").size(), 1u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "\xE6\xBC\xA2.txt").size(), 1u);
    // The exact rule meets the stored name part: CAF?.TXT, not the declared Café.txt.
    fx::ExactMemberCase exact;
    EXPECT_EQ(ListShown(Kind::Zip, path, "CAF?.TXT").size(), 1u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "*.txt").size(), 0u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "caf\xC3\xA9.*").size(), 0u);
    EXPECT_EQ(ListShown(Kind::Zip, path, "\xE6\xBC\xA2.txt").size(), 0u);
}

TEST_F(NamesTest, TheVoteOfTheOtherNamesDecidesHowANameIsRead) {
    // あい in CP932 reads as Cyrillic letters too, but as no Cyrillic word
    // (ВаВв): alone or beside another Japanese name it is hiragana. A
    // Western name that is no CP932 text stays CP437 in a Japanese archive.
    const std::string hiragana = "\x82\xA0\x82\xA2.TXT";
    const struct {
        const char *pszWhat;
        std::vector<std::string> names;
        std::vector<std::string> texts;
    } aCases[] = {
        {"alone", {hiragana}, {"/\xE3\x81\x82\xE3\x81\x84.TXT"}},
        {"beside a Japanese name",
         {hiragana, kSofutohyo + ".TXT"},
         {"/\xE3\x81\x82\xE3\x81\x84.TXT", "/" + kSofutohyoUtf8 + ".TXT"}},
        {"the Japanese name last",
         {"README.TXT", hiragana, kSofutohyo},
         {"/README.TXT", "/\xE3\x81\x82\xE3\x81\x84.TXT", "/" + kSofutohyoUtf8}},
        {"a Western name among Japanese ones",
         {"CAF\x90.TXT", kSofutohyo + ".TXT"},
         {"/CAF\xC3\x89.TXT", "/" + kSofutohyoUtf8 + ".TXT"}},
        {"Cyrillic by majority",
         {"\x8F\x90\x88\x82\x85\x92.TXT", "\x8E\x92\x97\x85\x92.DOC", "CAF\x90.TXT"},
         {"/\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT",
          "/\xD0\x9E\xD0\xA2\xD0\xA7\xD0\x95\xD0\xA2.DOC", "/CAF\xD0\xA0.TXT"}},
    };
    for (const auto &c : aCases) {
        std::vector<fx::ZipMember> members;
        for (const std::string &n : c.names)
            members.push_back({n, "x"});
        std::string path = Put("VOTE.ZIP", fx::ZipArchive(members));
        EXPECT_EQ(ShownTexts(Kind::Zip, path), c.texts) << c.pszWhat;
    }
}

// Text in UTF-8 in the code page pszCode ("CP437", "CP866", "CP932").
std::string Encode(const std::string &utf8, const char *pszCode) {
    iconv_t cd = iconv_open(pszCode, "UTF-8");
    EXPECT_NE(cd, (iconv_t)-1) << pszCode;
    std::string out(utf8.size() * 2 + 1, '\0');
    char *pchIn = const_cast<char *>(utf8.data());
    size_t cbIn = utf8.size();
    char *pchOut = out.data();
    size_t cbOut = out.size();
    EXPECT_NE(iconv(cd, &pchIn, &cbIn, &pchOut, &cbOut), (size_t)-1) << utf8;
    iconv_close(cd);
    out.resize(out.size() - cbOut);
    return out;
}

// Archives as DOS users named their files, in capitals as DOS upper-cased
// them (letters that the code page has no capital for stay small), in
// folders: each is read whole in its own character set, ZIP with "/" and
// LZH with "\\" between the folders.
TEST_F(NamesTest, RealNamesAreReadInTheirOwnCharacterSet) {
    const struct {
        Kind kind;
        const char *pszCode;
        std::vector<std::string> names;
    } aCases[] = {
        {Kind::Zip, "CP437", {"STRAßE.TXT", "MÜLLER.TXT", "GRÖßE.DOC"}},
        {Kind::Zip, "CP437", {"NAïVE.TXT", "GRÜN.TXT"}},
        {Kind::Zip, "CP437", {"É.TXT"}},
        {Kind::Lzh, "CP437", {"ÄÖÜ.TXT"}},
        {Kind::Zip, "CP437", {"CRèME/BRûLÉE.TXT", "GâTEAU.DOC"}},
        {Kind::Lzh, "CP437", {"AÑO/NIÑOS.TXT", "CANCIóN.DOC"}},
        {Kind::Zip, "CP437", {"SJÖ.TXT", "ÅLAND/KÄRRA.DAT"}},
        {Kind::Lzh, "CP437", {"PERCHÉ.TXT", "CITTà.DOC"}},
        {Kind::Zip, "CP437", {"═══════.TXT", "README.TXT"}},
        {Kind::Zip, "CP437", {"░▒▓.TXT"}},
        {Kind::Lzh, "CP437", {"ÉLèVE.TXT"}},
        {Kind::Zip, "CP437", {"ÜBUNG.TXT", "FÜßE.TXT", "SCHLÜSSE.DOC"}},
        {Kind::Zip, "CP866", {"ДОКУМЕНТЫ/ОТЧЁТ.TXT"}},
        {Kind::Lzh, "CP866", {"ДОКУМЕНТЫ/ОТЧЁТ.TXT"}},
        {Kind::Zip, "CP866", {"ПИСЬМА/МАМЕ.TXT", "ФОТО/ДАЧА.JPG"}},
        {Kind::Lzh, "CP866", {"ЗАДАЧИ.TXT"}},
        {Kind::Zip, "CP866", {"ЄВРОПА.TXT", "ЇЖАК.DOC"}},
        {Kind::Zip, "CP866", {"Отчёт.txt", "Письмо.doc"}},
        {Kind::Zip, "CP932", {"ソフト表.TXT"}},
        {Kind::Lzh, "CP932", {"漢字.TXT", "かな.TXT"}},
        {Kind::Zip, "CP932", {"資料/会議.DOC"}},
        {Kind::Lzh, "CP932", {"資料/会議.DOC"}},
        {Kind::Zip, "CP932", {"テスト.DOC"}},
        {Kind::Zip, "CP932", {"東京.TXT", "旅行.DOC"}},
    };
    for (const auto &c : aCases) {
        std::vector<fx::ZipMember> zipMembers;
        Bytes lzh;
        std::vector<std::string> texts;
        for (const std::string &name : c.names) {
            size_t ibSlash = name.rfind('/');
            std::string stored = Encode(name, c.pszCode);
            if (c.kind == Kind::Lzh) {
                std::replace(stored.begin(), stored.end(), '/', '\\');
                lzh += fx::LzhLevel0({stored, "x"});
                texts.push_back(ibSlash == std::string::npos ? name : name.substr(ibSlash + 1));
            } else {
                zipMembers.push_back({stored, "x"});
                texts.push_back(ibSlash == std::string::npos
                                    ? "/" + name
                                    : name.substr(0, ibSlash) + "//" + name.substr(ibSlash + 1));
            }
        }
        std::string path = c.kind == Kind::Lzh ? Put("REAL.LZH", lzh + Bytes(1, '\0'))
                                               : Put("REAL.ZIP", fx::ZipArchive(zipMembers));
        EXPECT_EQ(ShownTexts(c.kind, path), texts) << c.pszCode << " " << c.names[0];
    }
}

TEST_F(NamesTest, ALzhPathIsNeverCutInsideATwoByteCharacter) {
    // 表 ends in 0x5C at levels 0 and 1 in the base header's path, and at
    // level 2 in the name extension beside a directory extension.
    const std::string name = "\x95\x5C\x8E\xA6.TXT";
    const std::string utf8 = "\xE8\xA1\xA8\xE7\xA4\xBA.TXT";
    const struct {
        int level;
        Bytes bytes;
    } aCases[] = {
        {0, fx::LzhLevel0({"DIR\\" + name, "x"})},
        {0, fx::LzhLevel0({"\x95\x5C\\" + name, "x"})},
        {1, fx::LzhLevel1({"DIR\\" + name, "x"})},
        {2, fx::LzhLevel2({name, "x", "DIR\xFF"})},
    };
    for (const auto &c : aCases) {
        std::string path = Put("CUT.LZH", c.bytes + Bytes(1, '\0'));
        std::vector<Shown> lines = ListShown(Kind::Lzh, path);
        ASSERT_EQ(lines.size(), 1u) << c.level;
        EXPECT_EQ(lines[0].stored, path + "--> (" + name + ")") << c.level;
        EXPECT_EQ(lines[0].shown, path + "--> (" + utf8 + ")") << c.level;
    }
}

// Archives that real archivers write in the old character sets: bsdtar's
// ZIP names in CP932 and CP866 without any flag, and lha's Shift-JIS names
// in a "\\" path at header levels 0, 1 and 2.
TEST_F(NamesTest, RealArchiversOldCharacterSetsAreShownWhole) {
    if (std::system("command -v bsdtar >/dev/null 2>&1 && command -v lha >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bsdtar or lha is not installed";
    const std::string jp = kSofutohyoUtf8 + ".txt";
    const std::string ru = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt";
    ASSERT_TRUE(fx::WriteFile(HostPath("src/DIR/" + jp), "x"));
    ASSERT_TRUE(fx::WriteFile(HostPath("src/" + ru), "y"));
    std::string cd = "cd '" + HostPath("src") + "' && ";
    const struct {
        Kind kind;
        const char *pszArchive;
        std::string cmd;
        std::string text;
    } aCases[] = {
        {Kind::Zip, "JP.ZIP", "bsdtar --format zip --options zip:hdrcharset=CP932 -cf", "DIR//" + jp},
        {Kind::Zip, "RU.ZIP", "bsdtar --format zip --options zip:hdrcharset=CP866 -cf", "/" + ru},
        {Kind::Lzh, "L0.LZH", "lha a0yq", jp},
        {Kind::Lzh, "L1.LZH", "lha a1yq", jp},
        {Kind::Lzh, "L2.LZH", "lha a2yq", jp},
    };
    for (const auto &c : aCases) {
        std::string file = c.kind == Kind::Zip && c.text[0] == '/' ? "'" + ru + "'" : "'DIR/" + jp + "'";
        std::string cmd = cd + c.cmd + " '" + HostPath(c.pszArchive) + "' " + file + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::string path = "C:\\" + std::string(c.pszArchive);
        std::vector<Shown> lines = ListShown(c.kind, path);
        ASSERT_EQ(lines.size(), 1u) << c.pszArchive;
        EXPECT_EQ(lines[0].shown, path + "--> (" + c.text + ")") << c.pszArchive;
        EXPECT_NE(lines[0].stored, lines[0].shown) << c.pszArchive;
    }
}

} // namespace
