// Replays every input kept in fuzz/regressions/ through the code its fuzz
// target drives: the listers' inputs must give member lines and at most one
// error line, the matchers' inputs a plain yes or no.
#include "archive_fixture.h"
#include "kernel_internal.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using fx::Kind;

// Feeds saved byte strings to the listers and matchers and checks only the shape of each answer,
// since an input carries no expected result of its own. Inputs finds a target's files and ReadAll
// loads them; the lister tests put the bytes in the test tree as an archive, while the matcher
// test cuts them into name and pattern with Split. The trailing slash matters because Inputs
// appends the target's name directly.
const std::string kRegressions = TESTS_DIR "/../fuzz/regressions/";

// The kept inputs of one target, in name order.
std::vector<fs::path> Inputs(const std::string &target) {
    std::vector<fs::path> paths;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, so its target simply has no inputs to replay.
    for (const fs::directory_entry &e : fs::directory_iterator(kRegressions + target, ec))
        if (e.is_regular_file())
            paths.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps runs comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string ReadAll(const fs::path &path) {
    // Binary mode keeps zero bytes and line ends as they were saved. A file that fails to open
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ListerRegressions : public fx::ListerTest {};

TEST_F(ListerRegressions, GiveMemberLinesAndAtMostOneErrorLine) {
    struct Target {
        const char *pszTarget;
        const char *pszName;
        Kind kind;
    };
    const Target targets[] = {{"fuzz_zip", "FUZZ.ZIP", Kind::Zip},
                              {"fuzz_lzh", "FUZZ.LZH", Kind::Lzh},
                              {"fuzz_arc", "FUZZ.ARC", Kind::Arc}};
    for (const Target &t : targets) {
        std::vector<std::string> errors = fx::ErrorMessages(t.kind);
        for (const fs::path &input : Inputs(t.pszTarget)) {
            SCOPED_TRACE(input.string());
            std::string path = Put(t.pszName, ReadAll(input));
            // The target lists each input with both of these patterns.
            for (const char *pszPattern : {"*.*", "*.T?T"}) {
                std::vector<std::string> lines = List(t.kind, path, pszPattern);
                for (size_t i = 0; i < lines.size(); i++) {
                    const std::string &line = lines[i];
                    EXPECT_LE(line.size(), 259u);
                    bool fError = false;
                    // The whole line must equal a known message plus this path; a message alone
                    // does not count.
                    for (const std::string &e : errors)
                        fError = fError || line == e + path;
                    if (fError) {
                        // Requiring an error line to be last also limits it to one: with two, the
                        // first would fail here.
                        EXPECT_EQ(i + 1, lines.size()) << "an error line that is not the last";
                        continue;
                    }
                    // The 5 is the length of "--> (", so an 11-character path has its first 16
                    // characters compared.
                    EXPECT_EQ(line.compare(0, path.size() + 5, path + "--> ("), 0) << line;
                    EXPECT_EQ(line.back(), ')') << line;
                }
            }
        }
    }
}

// The newer kinds' target lists each input as all five kinds: member lines,
// then at most one error line of the kind, ending with the path.
TEST_F(ListerRegressions, NewerKindsGiveMemberLinesAndAtMostOneErrorLine) {
    const std::pair<VOID (*)(PCSZ, PCSZ, HWND), const char *> kinds[] = {
        {List7zArchive, "7zFile Error - "},
        {ListRarArchive, "RarFile Error - "},
        {ListCabArchive, "CabFile Error - "},
        {ListIsoArchive, "IsoFile Error - "},
        {ListTarArchive, "TarFile Error - "}};
    for (const fs::path &input : Inputs("fuzz_newer")) {
        SCOPED_TRACE(input.string());
        std::string path = Put("FUZZ.BIN", ReadAll(input));
        for (const auto &k : kinds) {
            // The listers are called directly on one shared list box, so lines of the previous
            // kind must go first.
            WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
            k.first("*.*", path.c_str(), hwndResults_);
            std::vector<std::string> lines = Lines();
            for (size_t i = 0; i < lines.size(); i++) {
                const std::string &line = lines[i];
                // Only the start is compared here and only the end below, which leaves the text
                // between prefix and path free.
                if (line.rfind(k.second, 0) == 0) {
                    EXPECT_EQ(i + 1, lines.size()) << "an error line that is not the last";
                    EXPECT_EQ(line.substr(line.size() - path.size()), path);
                    continue;
                }
                EXPECT_EQ(line.compare(0, path.size() + 5, path + "--> ("), 0) << line;
                EXPECT_EQ(line.back(), ')') << line;
            }
        }
    }
}

// The inputs split at their first zero byte, as the targets split them.
std::pair<std::string, std::string> Split(const std::string &bytes) {
    // Only the first zero byte splits; later ones stay in the second part. Without any, the second
    // part is empty.
    size_t iZero = bytes.find('\0');
    if (iZero == std::string::npos)
        return {bytes, std::string()};
    return {bytes.substr(0, iZero), bytes.substr(iZero + 1)};
}

TEST(MatcherRegressions, AnswerYesOrNoAndIgnoreCaseWhereTheyShould) {
    for (const fs::path &input : Inputs("fuzz_match")) {
        std::string bytes = ReadAll(input);
        auto [name, pattern] = Split(bytes);
        // Split returns an empty pattern both for no zero byte and for a zero at the very end, so
        // the bytes are searched again; only the first case gets the default.
        if (bytes.find('\0') == std::string::npos)
            pattern = "*.*";
        // Ends the pattern at its next zero byte and at 11 characters: "ABCDEFGH.TXT" becomes
        // "ABCDEFGH.TX".
        pattern = pattern.substr(0, std::min<size_t>(std::strlen(pattern.c_str()), 11));
        USHORT us = MatchFileName(name.c_str(), pattern.c_str());
        EXPECT_LE(us, 1) << input;
        for (ULONG lcp : {LCP_DEFAULT, LCP_CP866, LCP_CP932})
            EXPECT_LE(MatchMemberName(name.data(), name.size(), lcp, nullptr, 0, pattern.c_str()), 1)
                << input;
    }
    for (const fs::path &input : Inputs("fuzz_wildcard")) {
        // Here the pattern comes first, the reverse of the inputs above.
        auto [pattern, name] = Split(ReadAll(input));
        std::string upper = name;
        for (char &c : upper)
            c = (char)std::toupper((unsigned char)c);
        // Only the name is raised to upper case, so equal answers show that its case does not
        // matter; which answer it is stays unchecked.
        EXPECT_EQ(plat::kernel::MatchOldName(pattern, name), plat::kernel::MatchOldName(pattern, upper))
            << input;
    }
}

} // namespace
