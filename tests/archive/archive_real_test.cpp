// The listers on archives made at test time by real archivers: their member
// lines must name exactly the members that independent listers report, in
// archive order.
#include "archive_fixture.h"
#include "fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using fixture::HaveTool;
using fixture::RunQuiet;
using fx::Kind;

using fx::RunLines;

// ZIP lines show the stored directory, one "/" and the name part.
std::string ZipText(const std::string &name) {
    size_t iSlash = name.rfind('/');
    if (iSlash == std::string::npos)
        return "/" + name;
    return name.substr(0, iSlash + 1) + "/" + name.substr(iSlash + 1);
}

// LZH and ARC lines show the last component only.
std::string LastComponent(const std::string &name) {
    size_t iSlash = name.rfind('/');
    return iSlash == std::string::npos ? name : name.substr(iSlash + 1);
}

class RealArchives : public fx::ListerTest {
  protected:
    void SetUp() override {
        fx::ListerTest::SetUp();
        src_ = dir_.Root() + "/src";
        ASSERT_TRUE(fx::WriteArchiverTree(src_, {{"sub/deep/X.TAR.Z", fx::RandomPayload(500)}}));
        std::filesystem::create_directories(dir_.Root() + "/arch");
    }

    // Lists an archive below C:\arch with the lister and compares with the
    // reference listing turned into the line's form.
    // refName names the archive the reference lists, when that is another
    // (an archive without the stub in front of it).
    void ExpectSameMembers(Kind kind, const std::string &name, const std::string &refCmd,
                           std::string (*pfnForm)(const std::string &), const char *pszWhat,
                           const std::string &refName = "") {
        std::string host = dir_.Root() + "/arch/" + (refName.empty() ? name : refName);
        bool fOk = false;
        std::vector<std::string> ref = RunLines(refCmd + " '" + host + "'", fOk);
        ASSERT_TRUE(fOk) << refCmd << " failed on " << pszWhat;
        ASSERT_FALSE(ref.empty()) << pszWhat;
        std::string path = "C:\\arch\\" + name;
        std::vector<std::string> expected;
        for (const std::string &r : ref)
            expected.push_back(path + "--> (" + pfnForm(r) + ")");
        EXPECT_EQ(List(kind, path), expected) << pszWhat;
    }

    std::string src_;
};

TEST_F(RealArchives, ZipMembersAreThoseUnzipReports) {
    if (!HaveTool("zip") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    const std::string arch = dir_.Root() + "/arch/";
    struct {
        const char *pszName;
        std::string cmd;
    } cases[] = {
        {"TREE.ZIP", "cd '" + src_ + "' && zip -q -r '" + arch + "TREE.ZIP' ."},
        {"NODIRS.ZIP", "cd '" + src_ + "' && zip -q -r -D '" + arch + "NODIRS.ZIP' ."},
        {"STORED.ZIP", "cd '" + src_ + "' && zip -q -r -0 '" + arch + "STORED.ZIP' ."},
        {"ZIP64.ZIP", "cd '" + src_ + "' && zip -q -r -fz '" + arch + "ZIP64.ZIP' ."},
        {"COMMENT.ZIP", "cd '" + src_ + "' && zip -q -r '" + arch +
                            "COMMENT.ZIP' . && echo 'An archive comment' | zip -q -z '" + arch +
                            "COMMENT.ZIP'"},
        {"STREAM.ZIP", "cd '" + src_ + "' && cat BIG.DAT | zip -q '" + arch + "STREAM.ZIP' -"},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(RunQuiet(c.cmd)) << c.cmd;
        ExpectSameMembers(Kind::Zip, c.pszName, "unzip -Z1", ZipText, c.pszName);
    }
}

// Archives as zip leaves them with long comments, and behind a stub as
// self-extractors are made: offsets as they were, adjusted with zip -A, and
// in the ZIP64 form (which zip -A does not adjust).
TEST_F(RealArchives, ZipWithLongCommentsAndBehindAStubAreListed) {
    if (!HaveTool("zip") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    const std::string arch = "'" + dir_.Root() + "/arch/";
    std::string stub = "MZ" + std::string(1022, '\x90');
    ASSERT_TRUE(fx::WriteFile(dir_.Root() + "/stub", stub));
    std::string comment;
    for (int i = 0; i < 100; i++)
        comment += "line " + std::to_string(i) + " of a comment longer than the first buffer\n";
    ASSERT_TRUE(fx::WriteFile(dir_.Root() + "/comment", comment));
    const std::string zipTree = "cd '" + src_ + "' && zip -q -r ";
    // In a subshell, so that its output is not sent away with the rest.
    auto fnStubbed = [&](const std::string &from, const std::string &to) {
        return "(cat '" + dir_.Root() + "/stub' " + arch + from + "' >" + arch + to + "')";
    };
    struct {
        const char *pszName;
        std::string cmd;
        const char *pszRef; // the archive unzip lists for the reference
    } cases[] = {
        {"LONGCMT.ZIP",
         zipTree + arch + "LONGCMT.ZIP' . && zip -q -z " + arch + "LONGCMT.ZIP' <'" + dir_.Root() +
             "/comment'",
         "LONGCMT.ZIP"},
        {"PLAIN.ZIP", zipTree + arch + "PLAIN.ZIP' .", "PLAIN.ZIP"},
        {"SFX.ZIP", fnStubbed("PLAIN.ZIP", "SFX.ZIP"), "PLAIN.ZIP"},
        {"SFXA.ZIP", fnStubbed("PLAIN.ZIP", "SFXA.ZIP") + " && zip -q -A " + arch + "SFXA.ZIP'", "SFXA.ZIP"},
        {"Z64.ZIP", zipTree + "-fz " + arch + "Z64.ZIP' .", "Z64.ZIP"},
        {"SFX64.ZIP", fnStubbed("Z64.ZIP", "SFX64.ZIP"), "Z64.ZIP"},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(RunQuiet(c.cmd)) << c.cmd;
        ExpectSameMembers(Kind::Zip, c.pszName, "unzip -Z1", ZipText, c.pszName, c.pszRef);
    }
    ASSERT_GT(std::filesystem::file_size(dir_.Root() + "/arch/LONGCMT.ZIP"),
              std::filesystem::file_size(dir_.Root() + "/arch/PLAIN.ZIP") + 2048);
    ASSERT_EQ(std::filesystem::file_size(dir_.Root() + "/arch/SFX64.ZIP"),
              std::filesystem::file_size(dir_.Root() + "/arch/Z64.ZIP") + stub.size());
}

// More than a thousand members: the central directory passes 64 KiB.
TEST_F(RealArchives, ZipOfMoreThanAThousandMembersIsListedWhole) {
    if (!HaveTool("zip") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    std::string many = dir_.Root() + "/many";
    for (int i = 0; i < 1300; i++) {
        char sz[96];
        std::snprintf(sz, sizeof sz, "/GROUP%02d/A_RATHER_LONG_MEMBER_NAME_%04d.TXT", i % 13, i);
        ASSERT_TRUE(fx::WriteFile(many + sz, ""));
    }
    ASSERT_TRUE(RunQuiet("cd '" + many + "' && zip -q -r '" + dir_.Root() + "/arch/MANY.ZIP' ."));
    ExpectSameMembers(Kind::Zip, "MANY.ZIP", "unzip -Z1", ZipText, "MANY.ZIP");
}

// Each archive is also listed behind an executable's stub, as a
// self-extractor holds it; the stub names methods, as such stubs do.
TEST_F(RealArchives, LzhMembersAreThoseBsdtarReportsForEveryHeaderLevel) {
    if (!HaveTool("lha") || !HaveTool("bsdtar"))
        GTEST_SKIP() << "lha or bsdtar is not installed";
    std::string stub = "MZ" + std::string(100, '\0') + "-lh5- -lh1- decoders" + std::string(3000, '\x90');
    for (int level = 0; level <= 2; level++) {
        std::string name = "LEVEL" + std::to_string(level) + ".LZH";
        std::string host = dir_.Root() + "/arch/" + name;
        ASSERT_TRUE(RunQuiet("cd '" + src_ + "' && lha a" + std::to_string(level) + "q '" + host +
                             "' README.TXT notes.txt NOEXT BIG.DAT RAND.BIN EMPTY.TXT A.B.C sub"))
            << name;
        ExpectSameMembers(Kind::Lzh, name, "bsdtar -tf", LastComponent, name.c_str());
        std::ifstream in(host, std::ios::binary);
        std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string sfx = "SFX" + std::to_string(level) + ".LZH";
        ASSERT_TRUE(fx::WriteFile(dir_.Root() + "/arch/" + sfx, stub + archive));
        ExpectSameMembers(Kind::Lzh, sfx, "bsdtar -tf", LastComponent, sfx.c_str(), name);
    }
}

TEST_F(RealArchives, ArcAndPakMembersAreThoseNomarchReports) {
    if (!HaveTool("arc") || !HaveTool("nomarch"))
        GTEST_SKIP() << "arc or nomarch is not installed";
    std::string host = dir_.Root() + "/arch/OLD.ARC";
    ASSERT_TRUE(RunQuiet("cd '" + src_ + "' && arc a '" + host +
                         "' README.TXT notes.txt NOEXT BIG.DAT RAND.BIN EMPTY.TXT"));
    std::string hostSquashed = dir_.Root() + "/arch/SQUASH.ARC";
    ASSERT_TRUE(RunQuiet("cd '" + src_ + "' && arc aq '" + hostSquashed + "' BIG.DAT README.TXT"));
    std::filesystem::copy_file(host, dir_.Root() + "/arch/OLD.PAK");
    // nomarch prints the name, then blanks and the sizes.
    const char *pszRef = "sh -c 'nomarch -lU \"$0\" | cut -f1 | sed \"s/ *$//\"'";
    for (const char *pszName : {"OLD.ARC", "SQUASH.ARC", "OLD.PAK"})
        ExpectSameMembers(Kind::Arc, pszName, pszRef, LastComponent, pszName);
}

} // namespace
