// Member names: the vote of single names among the PC character sets, the
// choice of an archive from its votes, the cut of a stored path read as
// CP932, and the code-page translation underneath.
#include "archive_internal.h"
#include "platform.h"
#include "search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The choice of an archive that holds the one name, in a Western locale.
ULONG ChoiceFor(const std::string &name) {
    // The votes start zeroed, so the choice rests on this one name: its votes are counted first,
    // then the code page is chosen from the totals.
    NAMEVOTES v{};
    CountNameVote(&v, name.data(), name.size());
    // CP_437 as the user's set settles ties the Western way, so a Cyrillic or Japanese result here
    // means that reading outweighed the others.
    return ChooseNameCodePage(&v, CP_437);
}

TEST(NameVote, ANameAloneIsReadInTheSetWhoseReadingWeighsMost) {
    // Some literals are split right after a byte because a hex escape takes in every hex digit
    // that follows: \xA5 followed by A would otherwise be read as one number too large for a char.
    const struct {
        const char *psz;
        // LCP_DEFAULT covers ASCII, UTF-8, CP437, ties and names no set reads alike, so only the
        // text of a row tells which of them it checks.
        ULONG lcp;
        const char *pszWhy;
    } aCases[] = {
        {"README.TXT", LCP_DEFAULT, "ASCII"},
        {"Caf\xC3\xA9.txt", LCP_DEFAULT, "UTF-8"},
        {"\xE3\x82\xBD\xE8\xA1\xA8.txt", LCP_DEFAULT, "UTF-8 Japanese"},
        {"CAF\x90.TXT", LCP_DEFAULT, "CP437 E-acute"},
        {"caf\x82.txt", LCP_DEFAULT, "CP437 e-acute in a name in small letters"},
        {"\x90T\x90.DOC", LCP_DEFAULT, "CP437 ETE: Japanese would be a kanji and no text"},
        {"ESPA\xA5"
         "A.TXT",
         LCP_DEFAULT, "CP437 N-tilde"},
        {"STRA\xE1"
         "E.TXT",
         LCP_DEFAULT, "CP437 sharp s, a kanji inside a Latin word for CP932"},
        {"NA\x8BVE.TXT", LCP_DEFAULT, "CP437 i-diaeresis, which has no capital, among capitals"},
        {"\x90.TXT", LCP_DEFAULT, "a lone E-acute reads as Cyrillic Er as well: a tie"},
        {"\x8E\x99\x9A.TXT", LCP_DEFAULT, "CP437 A O U umlauts: no Russian word ends in the hard sign"},
        {"\xCD\xCD\xCD\xCD.TXT", LCP_DEFAULT, "box drawing, half-width katakana for CP932: a tie"},
        {"\x8F\x90\x88\x82\x85\x92.TXT", LCP_CP866, "CP866 PRIVET in capitals"},
        {"\xAF\xE0\xA8\xA2\xA5\xE2.txt", LCP_CP866, "CP866 privet in small letters"},
        {"\x8E\x92\x97\x85\x92_2024.DOC", LCP_CP866, "CP866 with digits and an underscore"},
        {"\x84\x8E\x8A\x93\x8C\x85\x8D\x92\x9B/\x8E\x92\x97\xF0\x92.TXT", LCP_CP866,
         "CP866 in a folder: the letters touch the separator"},
        {"\x84\x8E\x8A\x93\x8C\x85\x8D\x92\x9B\\\x8E\x92\x97\xF0\x92.TXT", LCP_CP866,
         "the same with a backslash"},
        {"\xF0\xA6.TXT", LCP_CP866, "CP866 Yo"},
        {"\x83\x5C\x83\x74\x83\x67\x95\x5C.TXT", LCP_CP932, "CP932 katakana and a kanji, 0x5C trail bytes"},
        {"\x8A\xBF\x8E\x9A.txt", LCP_CP932, "CP932 kanji"},
        {"\x83\x65\x83\x67.DOC", LCP_CP932, "CP932 katakana: kana weigh more than CP437's small letters"},
        {"\x83\x65\x83\x58\x83\x67.DOC", LCP_CP932,
         "CP932 katakana that CP437 reads as small, then capital letters"},
        {"\x82\xA0\x82\xA2.TXT", LCP_CP932, "hiragana, whose Cyrillic reading changes case twice"},
        {"M\x81LLER.TXT", LCP_DEFAULT, "a small u-umlaut among capitals, and no kana for CP932"},
        {"\x81\x40\x81\x40.TXT", LCP_CP866, "CP932 ideographic spaces: not kana, but Cyrillic letters"},
        {"\x95\x5C.TXT", LCP_CP932, "a kanji whose CP437 reading puts a letter next to a backslash"},
        {"A\x82|\x83.TXT", LCP_DEFAULT, "no CP932 text, whatever CP437 makes of it"},
        {"\xFF\xFE.TXT", LCP_DEFAULT, "no character set's letters"},
        {"A\x83", LCP_DEFAULT, "a lead byte without its second byte"},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(ChoiceFor(c.psz), c.lcp) << c.pszWhy;
}

TEST(NameVote, AnArchiveTakesTheCharacterSetItsVotesChoose) {
    const struct {
        // The first three numbers are the weights for Western, Cyrillic and Japanese, in that
        // order. The fourth chooses no set by itself: {0, 0, 0, 3} stays at the default.
        NAMEVOTES votes;
        // The user's set decides only between equal weights in these rows. {0, 4, 4, 2} gives
        // CP866 for a CP_437 user and CP932 for a CP_932 user, but with 5 against 4 Cyrillic wins
        // for the CP_932 user too.
        ULONG cpUser;
        ULONG lcp;
        const char *pszWhy;
    } aCases[] = {
        {{0, 0, 0, 0}, CP_437, LCP_DEFAULT, "no votes"},
        {{0, 0, 0, 3}, CP_932, LCP_DEFAULT, "names no set reads, in a Japanese locale too"},
        {{10, 0, 0, 5}, CP_932, LCP_DEFAULT, "all CP437, in a Japanese locale too"},
        {{10, 0, 3, 5}, CP_437, LCP_DEFAULT, "one name that reads as Japanese among Western ones"},
        {{2, 0, 3, 2}, CP_437, LCP_CP932, "Japanese outweighs"},
        {{0, 4, 4, 2}, CP_437, LCP_CP866, "as much Japanese as Cyrillic"},
        {{0, 4, 4, 2}, CP_932, LCP_CP932, "the same tie in a Japanese locale"},
        {{0, 5, 4, 2}, CP_932, LCP_CP866, "more Cyrillic than Japanese"},
        {{2, 3, 0, 2}, CP_437, LCP_CP866, "Cyrillic outweighs"},
        {{3, 3, 0, 2}, CP_437, LCP_DEFAULT, "a tie of Cyrillic and Western"},
        {{3, 3, 0, 2}, CP_866, LCP_CP866, "that tie in a Russian locale"},
        {{3, 0, 3, 2}, CP_932, LCP_CP932, "a tie of Japanese and Western in a Japanese locale"},
    };
    for (const auto &c : aCases)
        EXPECT_EQ(ChooseNameCodePage(&c.votes, c.cpUser), c.lcp) << c.pszWhy;
}

TEST(NameVote, ALineKeepsTheArchiveChoiceOnlyForNamesItReads) {
    EXPECT_EQ(NameCodePage("README.TXT", 10, LCP_CP932), (ULONG)LCP_DEFAULT);
    // The bytes C3 A9 are also two characters of CP866, so valid UTF-8 has to be recognised before
    // the archive's choice is applied.
    EXPECT_EQ(NameCodePage("Caf\xC3\xA9", 5, LCP_CP866), (ULONG)LCP_DEFAULT);
    EXPECT_EQ(NameCodePage("\x8A\xBF", 2, LCP_CP932), (ULONG)LCP_CP932);
    // Not CP932 text: read as the default reads it.
    EXPECT_EQ(NameCodePage("A\x83", 2, LCP_CP932), (ULONG)LCP_DEFAULT);
    // FF is no letter, yet CP866 has a character for every byte, so the archive's choice stands.
    // CP932 differs, as some byte sequences are no text in it.
    EXPECT_EQ(NameCodePage("\xFF", 1, LCP_CP866), (ULONG)LCP_CP866);
}

TEST(NameCut, ABackslashThatEndsATwoByteCharacterDoesNotSeparate) {
    // Whether a 5C separates depends on the bytes before it. In 95 5C 5C 83 5C under CP932 the
    // first and last 5C are second bytes and only the middle one cuts, which leaves 83 5C and the
    // extension. Under the default each 5C is a backslash, so the same kind of name is cut down to
    // .TXT.
    const struct {
        std::string stored;
        ULONG lcp;
        std::string namePart;
    } aCases[] = {
        {"\x83\x5C\x83\x74\x83\x67\x95\x5C.TXT", LCP_CP932, "\x83\x5C\x83\x74\x83\x67\x95\x5C.TXT"},
        {"\x83\x5C\x83\x74\x83\x67\x95\x5C.TXT", LCP_DEFAULT, ".TXT"},
        {"\x95\x5C\\\x83\x5C.TXT", LCP_CP932, "\x83\x5C.TXT"},
        {"DIR\\SUB\\\x95\x5C", LCP_CP932, "\x95\x5C"},
        {"DIR\\", LCP_CP932, ""},
        {"\\\x81", LCP_CP932, "\x81"},
    };
    for (const auto &c : aCases) {
        PCSZ pch = FindLastBackslash(c.stored.data(), c.stored.size(), c.lcp);
        // A null result means that nothing separates and the whole stored path is the name. A
        // separator at the very end, as in DIR\, gives an empty range and so an empty name.
        std::string part = pch ? std::string(pch + 1, c.stored.data() + c.stored.size()) : c.stored;
        EXPECT_EQ(part, c.namePart) << c.stored << " " << c.lcp;
    }
}

TEST(CodePages, TranslatesEachOfferedCharacterSetIntoUtf8) {
    const struct {
        ULONG cp;
        const char *pszSrc;
        const char *pszUtf8;
    } aCases[] = {
        {CP_437, "CAF\x90", "CAF\xC3\x89"},
        {CP_437, "\xB0\xFF", "\xE2\x96\x91\xC2\xA0"},
        {CP_866, "\x8F\xE0\xA8\xA2\xA5\xE2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {CP_932, "\x83\x5C\x95\x5C", "\xE3\x82\xBD\xE8\xA1\xA8"},
        {CP_932, "\xB1", "\xEF\xBD\xB1"},
    };
    for (const auto &c : aCases) {
        // The longest result is 12 bytes, six Cyrillic letters of two bytes each, so no row fails
        // for lack of room.
        CHAR ach[64];
        EXPECT_TRUE(WinCpTranslateString(NULLHANDLE, c.cp, c.pszSrc, CP_UTF8, sizeof ach, ach)) << c.cp;
        EXPECT_STREQ(ach, c.pszUtf8) << c.cp;
    }
    CHAR ach[8];
    // A lead byte without its second byte is no text; what came before stands.
    EXPECT_FALSE(WinCpTranslateString(NULLHANDLE, CP_932, "AB\x83", CP_UTF8, sizeof ach, ach));
    EXPECT_STREQ(ach, "AB");
    // Never half a character: "ソ" takes three bytes, and four with the terminator do not fit.
    EXPECT_FALSE(WinCpTranslateString(NULLHANDLE, CP_932, "A\x83\x5C", CP_UTF8, 4, ach));
    EXPECT_STREQ(ach, "A");
    // The text is plain ASCII and fits, so the refusal can come only from the code page, which is
    // not among those offered.
    EXPECT_FALSE(WinCpTranslateString(NULLHANDLE, 850, "A", CP_UTF8, sizeof ach, ach));
}

TEST(CodePages, TheUserLocaleNamesItsCharacterSet) {
    // LC_ALL goes before LANG when it is not empty: C with ja_JP gives CP_437. The language must
    // be the whole part before the underscore, so jam is not taken for ja.
    const struct {
        const char *pszLcAll;
        const char *pszLang;
        ULONG cp;
    } aCases[] = {
        {"ja_JP.UTF-8", "", CP_932}, {"ru_RU.UTF-8", "", CP_866}, {"", "uk_UA", CP_866},
        {"be_BY@latin", "", CP_866}, {"", "de_DE.UTF-8", CP_437}, {"", "", CP_437},
        {"C", "ja_JP", CP_437},      {"jam", "", CP_437},
    };
    std::string lcType = getenv("LC_CTYPE") ? getenv("LC_CTYPE") : "";
    // In the POSIX order LC_CTYPE stands between LC_ALL and LANG. Left set, it could hide the LANG
    // of the rows whose LC_ALL is empty.
    unsetenv("LC_CTYPE");
    for (const auto &c : aCases) {
        setenv("LC_ALL", c.pszLcAll, 1);
        setenv("LANG", c.pszLang, 1);
        EXPECT_EQ(DosQueryUserCp(), c.cp) << c.pszLcAll << " " << c.pszLang;
    }
    unsetenv("LC_ALL");
    unsetenv("LANG");
    if (!lcType.empty())
        setenv("LC_CTYPE", lcType.c_str(), 1);
}

TEST(NameText, AByteAboveAsciiIsFoundWhereverItStands) {
    // Lengths up to 24 with the high byte at every position reach the first and last byte, and
    // both the full steps and the remainder of a scan that takes eight bytes at a time.
    for (size_t cch = 0; cch <= 24; cch++) {
        std::string text(cch, 'A');
        EXPECT_FALSE(HasHighBytes(text.data(), text.size())) << cch;
        for (size_t i = 0; i < cch; i++) {
            std::string high = text;
            // 80 is the lowest value above ASCII, so a comparison that is off by one fails here.
            high[i] = '\x80';
            EXPECT_TRUE(HasHighBytes(high.data(), high.size())) << cch << " at " << i;
        }
    }
}

TEST(NameText, Utf16AndTheZipCrc) {
    // "ソ表" and a character beyond the first plane, then a lone surrogate.
    const std::string utf16("\xBD\x30\x68\x88\x3D\xD8\x00\xDE\x00\xD8", 10);
    CHAR ach[32];
    // The count leaves out the terminator: 3 + 3 bytes for the two Japanese characters, 4 for the
    // surrogate pair, and 3 for U+FFFD, which replaces the lone surrogate.
    EXPECT_EQ(Utf16ToUtf8((const BYTE *)utf16.data(), utf16.size(), ach, sizeof ach), 13u);
    EXPECT_STREQ(ach, "\xE3\x82\xBD\xE8\xA1\xA8\xF0\x9F\x98\x80\xEF\xBF\xBD");
    // Cut after the last whole character.
    EXPECT_EQ(Utf16ToUtf8((const BYTE *)utf16.data(), utf16.size(), ach, 7), 6u);
    // This is the standard check value of CRC-32, taken over the nine digits without the
    // terminator.
    EXPECT_EQ(Crc32((const BYTE *)"123456789", 9), 0xCBF43926UL);
}

} // namespace
