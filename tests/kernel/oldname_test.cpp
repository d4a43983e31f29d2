// The old file systems' name matching, and the compiled patterns scans
// use.
#include "kernel_fixture.h"
#include "kernel_internal.h"

namespace {

using namespace kernel_test;

// "*.*" takes names without a dot, and "README.*" takes a bare readme. "*." takes names with no
// dot or only a final one. "?" takes one whole UTF-8 character, so one is enough for the two bytes
// C3 A9, and "*" may not stop between them. Brackets stand for themselves.
TEST(OldNameMatch, WildcardsMatchWithoutRegardToCaseAndCompiledPatternsAgree) {
    struct Case {
        const char *pszPattern;
        const char *pszName;
        bool fMatch;
    };
    // Some rows need a star to try again: for "*a" and banana, the first a is not the end of the
    // name, so the star must grow until it reaches the last one.
    const Case acase[] = {
        {"*.TXT", "notes.txt", true},
        {"*.txt", "NOTES.TXT", true},
        {"*.TXT", "notes.txt.bak", false},
        {"*.TXT", "txt", false},
        {"?.C", "a.c", true},
        {"?.C", "ab.c", false},
        {"A?C", "AC", false},
        {"A?C", "abc", true},
        {"*", "x.y", true},
        {"*.*", "a.b", true},
        {"*.*", "README", true},
        {"*.*", ".profile", true},
        {"README.*", "readme", true},
        {"README.*", "readme.md", true},
        {"READ.*", "readme", false},
        {"*X.*", "a.x", false},
        {"*.", "README", true},
        {"*.", "a.b", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXbY", false},
        {"*a", "banana", true},
        {"*an*na", "banana", true},
        {"?", "\xc3\xa9", true},
        {"??", "\xc3\xa9", false},
        {"*?", "", false},
        {"", "a", false},
        {"[a]", "a", false},
        {"PACK.ZIP", "pack.zip", true},
        {"PACK.ZIP", "pack.zipx", false},
        {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
        {"*\xa9", "\xc3\xa9", false},
        {"*\xc3\xa9", "t\xc3\xa9", true},
        {"*.", "a.", true},
        {"*.TXT", ".TXT", true},
        {"*A", "bA", true},
        {"*.tXt", "X.TxT", true},
        {"*.*", "x", true},
        {"*", "x", true},
    };
    for (const Case &c : acase) {
        EXPECT_EQ(plat::kernel::MatchOldName(c.pszPattern, c.pszName), c.fMatch)
            << "pattern \"" << c.pszPattern << "\" name \"" << c.pszName << "\"";
        // A scan's compiled pattern agrees, names being never empty there.
        if (*c.pszName) {
            // The empty name, in the "*?" row, is held against MatchOldName alone.
            EXPECT_EQ(plat::kernel::MatchPattern(plat::kernel::CompilePattern(c.pszPattern), c.pszName),
                      c.fMatch)
                << "compiled pattern \"" << c.pszPattern << "\" name \"" << c.pszName << "\"";
        }
    }
}

// What platform.h offers of the comparison, for archive members, is the
// scans' own: two bytes are the same where the matcher takes one for the
// other, and "?" takes a character of the length it gives.
TEST(OldNameMatch, TheOfferedComparisonIsTheMatchersOwn) {
    // Tries every pair of single bytes from 1 to 255, those above 0x7F included, so a change to
    // the folding on one side only is caught.
    for (int b = 1; b < 256; b++)
        for (int c = 1; c < 256; c++) {
            // These three have a meaning of their own in a pattern and do not simply stand for
            // themselves.
            if (b == '*' || b == '?' || b == '.')
                continue;
            std::string pattern(1, (char)b), name(1, (char)c);
            EXPECT_EQ(plat::kernel::MatchOldName(pattern, name),
                      PlatformFoldNameChar((CHAR)b) == PlatformFoldNameChar((CHAR)c))
                << b << " " << c;
        }
    // Whole characters of one to four bytes, then names with something after the first character,
    // and broken sequences. The expected answer is computed from PlatformNameCharLength, so the
    // broken ones need no fixed result here.
    for (const char *pszName : {"a", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xc3\xa9x", "\x80\x80",
                                "a\x80", "\xe6\x97", "\xc3\xa9\x80\x80\x80"}) {
        std::string name(pszName);
        // "?" must match exactly when the first character fills the whole name: C3 A9 does with
        // its 2 bytes, but with an x behind it 2 is not 3.
        EXPECT_EQ(plat::kernel::MatchOldName("?", name),
                  PlatformNameCharLength(pszName, name.size()) == name.size())
            << name;
    }
}

} // namespace
