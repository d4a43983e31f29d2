// Member-name matching: the 8.3 split, pieces between stars, "?" at the end
// of the text, exact letters, and parts longer than 8.3; and the same as
// file names compare: letters of ASCII in either case, "?" one character.
#include "fixture.h"
#include "search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Checks the name matchers by feeding them pairs of text and pattern and comparing the returned
// number with a listed 1 or 0. Two constant tables drive one parameterized test of MatchFileName,
// a row to a test, while MatchLiteral and MatchWildcard are called directly with tables of their
// own. The names and patterns of the two shared tables are then crossed with each other to hold
// MatchNameAsFileN against MatchFileName on capitals. A last table lists both results side by side
// for UTF-8 names, where the two rules part.
struct NameCase {
    const char *pszName;
    const char *pszPattern;
    USHORT usExpected;
};

// Names the case in test output.
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.pszName << " ~ " << c.pszPattern;
}

// The case's test name: its name and pattern, the wildcards and dots
// spelled out.
std::string NameCaseName(const ::testing::TestParamInfo<NameCase> &p) {
    // googletest wants unique parameterized test names of letters, digits and underscores, so
    // patterns that differ only in punctuation need words in its place. "A?" becomes "A any " and
    // "A*" becomes "A star " before fixture::CaseName gets the string.
    auto spelled = [](const char *psz) {
        std::string s;
        // The last arm is a std::string, which makes the whole conditional one, so a wildcard's
        // word and a plain character are appended alike.
        for (; *psz; psz++)
            s += *psz == '*'   ? " star "
                 : *psz == '?' ? " any "
                 : *psz == '.' ? " dot "
                               : std::string(1, *psz);
        return fixture::CaseName(s);
    };
    return spelled(p.param.pszName) + "_" + spelled(p.param.pszPattern);
}

class MatchFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(MatchFileNameTable, GivesTheListedResult) {
    const NameCase &c = GetParam();
    // The result is compared with the number itself, so a nonzero result other than 1 fails a row
    // that expects a match.
    EXPECT_EQ(MatchFileName(c.pszName, c.pszPattern), c.usExpected)
        << "name \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
}

// The matcher's table of edge cases, row for row.
const std::vector<NameCase> kEdgeCases = {{"README", "*.*", 1},
                                          {"README.", "*.*", 1},
                                          {".TXT", "*.*", 1},
                                          {"A.B.C", "*.*", 1},
                                          {"README.TXT", "*", 1},
                                          {"README.TXT", "README", 1},
                                          {"READ.ME", "README", 0},
                                          {"NOTES.TXT", "NOTE", 0},
                                          {"README.TXT", "README.", 0},
                                          {"README", "README.", 1},
                                          {"README", "*.TXT", 0},
                                          {".TXT", ".TXT", 1},
                                          {"TXT", ".TXT", 0},
                                          {"A", "?", 1},
                                          {"AB", "?", 0},
                                          {"A.TXT", "?", 1},
                                          {"A.TXT", "?.?", 0},
                                          {"AB.TXT", "A?.T?T", 1},
                                          {"ABC", "A*B*C", 1},
                                          {"AXBYC", "A*B*C", 1},
                                          {"AC", "A*B*C", 0},
                                          {"ACB", "A*B*C", 0},
                                          {"ABC.TXT", "A*B*C", 1},
                                          {"REPORT", "REP*", 1},
                                          {"REP", "REP*", 1},
                                          {"RE", "REP*", 0},
                                          {"A", "A*A", 1},
                                          {"A", "A*A*", 1},
                                          {"A", "*A*A*", 0},
                                          {"AA", "*A*A*", 1},
                                          {"XAXB", "*AB*", 0},
                                          {"AAB", "*AB*", 1},
                                          {"XAYBZ", "*A**B*", 1},
                                          {"XAB", "*?B*", 1},
                                          {"A", "A?*", 1},
                                          {"X.TAR.Z", "*.Z", 1},
                                          {"X.TAR.Z", "X*.Z", 1},
                                          {"X.TAR.Z", "X.*", 0},
                                          {"A.B.C", "A.B.C", 0},
                                          {"A.B.C", "*.*.*", 0},
                                          {"readme.txt", "*.TXT", 0},
                                          {"readme.txt", "*.*", 1}};
// The rows fit a name split at its last dot and a pattern split at its first: "X.TAR.Z" matches
// "*.Z" but not "X.*", and "A.B.C" does not match itself as a pattern. A pattern without a dot
// leaves the extension open, while "README." demands an empty one. Head and tail may share a
// letter ("A" matches "A*A"), but two middle pieces need one each, so "A" fails "*A*A*" and "AA"
// passes.
INSTANTIATE_TEST_SUITE_P(EdgeCases, MatchFileNameTable, ::testing::ValuesIn(kEdgeCases), NameCaseName);

// Surplus "?" past the end of the text match with fMustEnd 1; parts longer
// than 8.3 are compared whole, never cut; empty names and patterns.
const std::vector<NameCase> kDecided = {{"A", "A?", 1},
                                        {"README", "????????", 1},
                                        {"README.TX", "*.???", 1},
                                        {"README.TXT", "???", 0},
                                        {"READMEX", "??????", 0},
                                        {"ARCHIVE.GZIP", "*.GZIP", 1},
                                        {"ARCHIVE.GZIP", "*.GZI", 0},
                                        {"INDEX.HTM", "*.HTML", 0},
                                        {"INDEX.HTML", "*.HTM", 0},
                                        {"INDEX.HTML", "*.H*L", 1},
                                        {"INDEX.HTML", "*.HTM?", 1},
                                        {"", "*.*", 1},
                                        {"", "*", 1},
                                        {"", "", 1},
                                        {"A", "", 0},
                                        {".", ".", 1},
                                        {"A.", "*.", 1},
                                        {"A.B", "*.", 0},
                                        {"A.TXT", ".", 0}};
// Pattern may outlast the text only in "?", and text may not outlast the pattern: "A" matches
// "A?", but "READMEX" against six "?" leaves the X over and gives 0. The separate prefix lets
// these rows share the test body with the edge cases.
INSTANTIATE_TEST_SUITE_P(Decided, MatchFileNameTable, ::testing::ValuesIn(kDecided), NameCaseName);

TEST(MatchFileName, ComparesNamePartsLongerThanTheBuffersWhole) {
    // With the Q added below, the name part is 301 characters long and its only Q stands at the
    // very end, so a comparison that stops early cannot see it.
    std::string base(300, 'N');
    std::string name = base + "Q.EXTENSION";
    EXPECT_EQ(MatchFileName(name.c_str(), "*Q.EXTENSION"), 1);
    // Head and tail of the name part lie 299 places apart here, and the extension is matched by
    // its head alone.
    EXPECT_EQ(MatchFileName(name.c_str(), "N*Q.EXT*"), 1);
    // Cut to 65 characters the name part would no longer end in Q.
    EXPECT_EQ(MatchFileName(name.c_str(), "*N.*"), 0);
    std::string exact = base + "Q";
    // A pattern longer than 11 characters is compared whole too.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (exact + ".C").c_str()), 1);
    // The pattern's name part is 300 characters against 301, so only the final Q tells the two
    // apart.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (base + ".C").c_str()), 0);
    // One "?" for each of the 301 characters; with 300 the Q would be left over.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (std::string(301, '?') + ".C").c_str()), 1);
}

TEST(MatchFileName, ReadsNeitherTextBeyondItsTerminatorAndChangesNeither) {
    // Writable arrays, not pointers to literals, so that a write by the matcher would show in the
    // checks below. Each has bytes behind an inner terminator that would alter the text or pattern
    // if they were read.
    char achName[] = "NOTES.TXT\0GARBAGE";
    char achPattern[] = "*.TXT\0*";
    EXPECT_EQ(MatchFileName(achName, achPattern), 1);
    // A changed letter or a lost terminator would make these comparisons fail.
    EXPECT_STREQ(achName, "NOTES.TXT");
    EXPECT_STREQ(achPattern, "*.TXT");
}

struct LiteralCase {
    const char *pszText;
    const char *pszPiece;
    // With 1 the piece must use up the text; with 0 text may remain. "ABC" against "AB" therefore
    // gives 0 and 1.
    USHORT fMustEnd;
    USHORT usExpected;
};

TEST(MatchLiteral, WalksPieceAndTextPlaceByPlace) {
    const LiteralCase cases[] = {
        {"", "", 0, 1},      {"", "", 1, 1},         {"A", "", 0, 1},        {"A", "", 1, 0},
        {"ABC", "AB", 0, 1}, {"ABC", "AB", 1, 0},    {"AB", "AB", 1, 1},     {"AB", "ABC", 0, 0},
        {"A", "A??", 0, 1},  {"A", "A??", 1, 1},     {"A", "A?B", 0, 0},     {"a", "A", 0, 0},
        {"XY", "??", 1, 1},  {"XYZ", "??", 1, 0},    {"", "?", 1, 1},        {"", "A", 0, 0},
        {"\xE9", "?", 1, 1}, {"\xE9", "\xE9", 1, 1}, {"\xE9", "\xC9", 1, 0}, {"AB", "?B", 1, 1},
    };
    for (const LiteralCase &c : cases)
        EXPECT_EQ(MatchLiteral(c.pszText, c.pszPiece, c.fMustEnd), c.usExpected)
            << "text \"" << c.pszText << "\" piece \"" << c.pszPiece << "\" fMustEnd " << c.fMustEnd;
}

TEST(MatchWildcard, HeadTailAndMiddlePiecesAreIndependent) {
    // The name field holds a plain text here, with no dot to split at. "AB" matches "*B*B" because
    // the middle piece and the tail may both use the one B, whereas "XAB" fails "*AB*AB*", whose
    // two middle pieces need an AB each.
    const NameCase cases[] = {
        {"", "", 1},
        {"A", "", 0},
        {"", "*", 1},
        {"", "**", 1},
        {"", "*A", 0},
        {"ABA", "A*A", 1},
        {"AB", "A*A", 0},
        {"ABAB", "*B*B", 1},
        {"AB", "*B*B", 1},
        {"ABCABD", "*AB*D", 1},
        {"ABC", "A*?*C", 1},
        {"AC", "A*??*C", 1},
        {"XABYAB", "*AB*AB*", 1},
        {"XAB", "*AB*AB*", 0},
        {"ABC", "*ABC*", 1},
        {"AB", "*ABC*", 0},
        {"AAAB", "*AB", 1},
        {"ABAC", "*A*AC", 1},
        {"AAC", "*A*AC", 1},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(MatchWildcard(c.pszName, c.pszPattern), c.usExpected)
            << "text \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
}

// The names and patterns of the tables above, as the rule of file names
// compares them: for ASCII it is the exact rule on the capitals of both,
// the parts, pieces and "?" at the end alike.
TEST(MatchNameAsFile, IsTheExactRuleOnCapitalsForAscii) {
    // Sets drop the repeats among the rows, and crossing them tries pairs that no row lists.
    std::set<std::string> names, patterns;
    for (const auto *pSuite : {&kEdgeCases, &kDecided})
        for (const NameCase &c : *pSuite) {
            // The row's expected result is left behind, since it holds only for the row's own pair
            // and letter case.
            names.insert(c.pszName);
            patterns.insert(c.pszPattern);
        }
    auto fnLower = [](std::string s) {
        // The cast matters: tolower and toupper are undefined for negative values other than EOF,
        // which a plain char may hold.
        for (char &ch : s)
            ch = (char)std::tolower((unsigned char)ch);
        return s;
    };
    auto fnUpper = [](std::string s) {
        for (char &ch : s)
            ch = (char)std::toupper((unsigned char)ch);
        return s;
    };
    // Each pair is tried in four spellings, as listed and in lower case on either side, against
    // one expected result taken from the capitals. "readme.txt" with "*.TXT" is 0 in the exact
    // table but must be 1 here, because "README.TXT" matches "*.TXT".
    for (const std::string &name : names)
        for (const std::string &pattern : patterns)
            for (const std::string &asName : {name, fnLower(name)})
                for (const std::string &asPattern : {pattern, fnLower(pattern)})
                    EXPECT_EQ(MatchNameAsFileN(asName.data(), asName.size(), asPattern.c_str()),
                              MatchFileName(fnUpper(name).c_str(), fnUpper(pattern).c_str()))
                        << "name \"" << asName << "\" pattern \"" << asPattern << "\"";
}

// Beyond ASCII: "?" stands for one UTF-8 character, at the head, in the
// middle pieces, which then go on behind it, and in the tail, which counts
// its characters from the end; letters compare as written. The exact rule
// takes a byte for "?".
TEST(MatchNameAsFile, TakesACharacterForQuestionMarkAndLettersBeyondAsciiAsWritten) {
    const struct {
        // One name below is written as two adjacent literals because a hex escape takes in every
        // hex digit that follows: a "b" directly after \xBC would become part of it.
        const char *pszName;
        const char *pszPattern;
        USHORT usFiles;
        // A 0 here can come from bytes or from letter case. "gr\xC3\xBCn" fails "gr?n" since its
        // middle letter is two bytes, while the last row fails because "doc" is not "DO?". In
        // "*a?*?b*" the two bytes serve one "?" each, giving 1, but as a single character they
        // leave nothing for the second, giving 0.
        USHORT usExact;
    } cases[] = {
        {"\xC3\xA9.TXT", "?.txt", 1, 0},
        {"\xC3\xA9.TXT", "?.TXT", 1, 0},
        {"\xC3\xA9\xC3\xA9", "?", 0, 0},
        {"\xC3\x89.TXT", "\xC3\xA9.txt", 0, 0},
        {"\xC3\x89T\xC3\x89", "?t?", 1, 0},
        {"gr\xC3\xBCn", "*?n", 1, 1},
        {"gr\xC3\xBCn", "gr?n", 1, 0},
        {"gr\xC3\xBCn", "gr??n", 0, 1},
        {"x\xC3\xBC\xC3\xBCy", "*\xC3\xBC?y", 1, 0},
        {"a\xC3\xBC"
         "b",
         "*a?*?b*", 0, 1},
        {"a\xC3\xBCxb", "*a?*?b*", 1, 1},
        {"\xE6\x97\xA5\xE6\x9C\xAC.doc", "??.DOC", 1, 0},
        {"\xE6\x97\xA5\xE6\x9C\xAC.doc", "*\xE6\x9C\xAC.*", 1, 1},
        {"\xE6\x97\xA5\xE6\x9C\xAC.doc", "\xE6\x97\xA5*.DO?", 1, 0},
    };
    for (const auto &c : cases) {
        // The length passed is in bytes, not characters: "\xC3\xA9.TXT" counts 6.
        EXPECT_EQ(MatchNameAsFileN(c.pszName, std::strlen(c.pszName), c.pszPattern), c.usFiles)
            << "name \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
        EXPECT_EQ(MatchFileName(c.pszName, c.pszPattern), c.usExact)
            << "exact: name \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
    }
}

} // namespace
