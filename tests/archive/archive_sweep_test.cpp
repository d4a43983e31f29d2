// Truncation and mutation sweep: every prefix of every fixture archive and
// thousands of seeded single-byte mutations give member lines, their error
// line or nothing, with every file closed. Run it under the address
// sanitizer (or valgrind) to see that no read leaves the bytes delivered.
#include "archive_fixture.h"

#include <random>

namespace {

using fx::Bytes;
using fx::Kind;

struct Fixture {
    const char *pszName;
    Kind kind;
    Bytes bytes;
};

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> fixtures;
    std::vector<fx::ZipMember> members = {
        {"README.TXT", "hello"},
        {"SRC/NOTES.TXT", "notes", "\x55\x54\x05\x00\x01\x00\x00\x00\x00", "c"},
        {"SRC/DEEP/", ""},
        {"X.TAR.Z", std::string(40, 'x')}};
    fixtures.push_back({"PLAIN.ZIP", Kind::Zip, fx::ZipArchive(members, "an archive comment")});
    fixtures.push_back({"Z64.ZIP", Kind::Zip, fx::Zip64Archive(members)});
    fixtures.push_back({"LEVELS.LZH", Kind::Lzh,
                        fx::LzhLevel0({"SRC\\ZERO.TXT", "zero"}, "UX") +
                            fx::LzhLevel1({"ONE.TXT", "one", "SRC\xFF"}) +
                            fx::LzhLevel1({"EXT-NAME.TXT", "e"}, true, "BASE.TXT") +
                            fx::LzhLevel2({"TWO.TXT", "two", "A\xFF"}) +
                            fx::LzhLevel3({"THREE.TXT", "three"}) + Bytes(1, '\0')});
    Bytes arc = fx::ArcRecord(2, "README.DOC", "stored") + fx::ArcRecord(1, "OLD.TXT", "method one") +
                fx::ArcRecord(8, "ABCDEFGH.IJKLM", "crunched") + fx::ArcRecord(9, "EMPTY", "") + fx::ArcEnd();
    fixtures.push_back({"OLD.ARC", Kind::Arc, arc});
    fixtures.push_back({"OLD.PAK", Kind::Arc, arc});
    return fixtures;
}

class ArchiveSweep : public fx::ListerTest {
  protected:
    // Checks that lines are member lines of path, then at most one error
    // line of the kind, and gives the member lines.
    std::vector<std::string> CheckForm(Kind kind, const std::string &path,
                                       const std::vector<std::string> &lines, const std::string &what) {
        std::vector<std::string> members;
        std::vector<std::string> errors = fx::ErrorMessages(kind);
        for (size_t i = 0; i < lines.size(); i++) {
            const std::string &line = lines[i];
            EXPECT_LE(line.size(), 259u) << what;
            bool fError = false;
            for (const std::string &e : errors)
                fError = fError || line == e + path;
            if (fError) {
                EXPECT_EQ(i + 1, lines.size()) << what << ": an error line that is not the last";
                continue;
            }
            bool fMember = line.compare(0, path.size() + 5, path + "--> (") == 0 && line.back() == ')';
            EXPECT_TRUE(fMember) << what << ": not a line of " << path << ": " << line;
            // An LZH line shows the name after its last "\" only.
            if (kind == Kind::Lzh) {
                EXPECT_EQ(line.find('\\', path.size()), std::string::npos) << what << ": " << line;
            }
            members.push_back(line);
        }
        return members;
    }
};

// A cut archive lists no member that the whole one does not list before it.
TEST_F(ArchiveSweep, EveryPrefixGivesAPrefixOfTheMembers) {
    for (const Fixture &f : Fixtures()) {
        std::string path = Put(f.pszName, f.bytes);
        std::vector<std::string> whole = CheckForm(f.kind, path, List(f.kind, path), f.pszName);
        ASSERT_FALSE(whole.empty()) << f.pszName;
        for (size_t cb = 0; cb < f.bytes.size(); cb++) {
            Put(f.pszName, f.bytes.substr(0, cb));
            std::string what = std::string(f.pszName) + " cut at " + std::to_string(cb);
            std::vector<std::string> members = CheckForm(f.kind, path, List(f.kind, path), what);
            ASSERT_LE(members.size(), whole.size()) << what;
            EXPECT_TRUE(std::equal(members.begin(), members.end(), whole.begin())) << what;
        }
    }
}

TEST_F(ArchiveSweep, SeededSingleByteMutationsGiveOnlyLinesOfTheirForms) {
    std::mt19937 rng(0x504C4F56);
    for (const Fixture &f : Fixtures()) {
        std::string path = "C:\\" + std::string(f.pszName);
        for (int i = 0; i < 3000; i++) {
            Bytes mutated = f.bytes;
            size_t ib = rng() % mutated.size();
            // Sizes and counts are the bytes that matter most: favour 0x00,
            // 0xFF and small values besides any byte.
            static const BYTE abFavoured[] = {0x00, 0xFF, 0x01, 0x7F, 0x80, 0x1A, 0x02, 0x03};
            unsigned r = rng();
            BYTE b = (r & 1) ? abFavoured[(r >> 1) % sizeof abFavoured] : (BYTE)(r >> 8);
            mutated[ib] = (char)b;
            Put(f.pszName, mutated);
            std::string what =
                std::string(f.pszName) + " byte " + std::to_string(ib) + " = " + std::to_string(b);
            CheckForm(f.kind, path, List(f.kind, path), what);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
