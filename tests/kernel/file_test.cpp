// Opening files by drive path: what opens, and what reads through the
// opened stream give.
#include "kernel_fixture.h"

#include <cerrno>
#include <cstdio>

namespace {

using namespace kernel_test;

// Drive X: with an entry of every kind, its files opened.
class OpenFile : public KernelFind {};

TEST_F(OpenFile, ReadsRegularFilesOnly) {
    FILE *pf = PlatformOpenFile("x:\\PLAIN.TXT", "rb");
    ASSERT_NE(pf, nullptr);
    char ach[16] = {};
    EXPECT_EQ(fread(ach, 1, sizeof ach, pf), 5u);
    EXPECT_STREQ(ach, "12345");
    fclose(pf);
    pf = PlatformOpenFile("X:\\lfile", "r");
    ASSERT_NE(pf, nullptr) << "a link to a file opens its target";
    fclose(pf);

    struct Case {
        const char *pszPath;
        const char *pszMode;
        int err;
    };
    const Case acase[] = {
        {"X:\\fifo", "rb", EINVAL},      {"X:\\sub", "rb", EISDIR},      {"X:\\ldir", "rb", EISDIR},
        {"X:\\absent", "rb", ENOENT},    {"X:\\plain.txt", "w", EINVAL}, {"X:\\plain.txt", "r+", EINVAL},
        {"Q:\\plain.txt", "rb", ENOENT},
    };
    for (const Case &c : acase) {
        errno = 0;
        EXPECT_EQ(PlatformOpenFile(c.pszPath, c.pszMode), nullptr) << c.pszPath;
        EXPECT_EQ(errno, c.err) << c.pszPath;
    }
    if (fSocket) {
        EXPECT_EQ(PlatformOpenFile("X:\\sock", "rb"), nullptr);
    }
}

// Every seek, tell and read through an opened file gives what the same calls
// on a stream of the C library give, at every place of a file larger than
// the opened stream's window: before, across and past its ends, short and
// long reads, seeks from the end and past the end of the file.
TEST_F(OpenFile, ReadsAsTheLibraryStreamDoes) {
    std::string bytes(300 * 1024 + 123, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    WriteFile(dir / "BIG.BIN", bytes);
    const off_t cbFile = static_cast<off_t>(bytes.size());
    FILE *pfOurs = PlatformOpenFile("X:\\BIG.BIN", "rb");
    FILE *pfLib = fopen((dir / "BIG.BIN").c_str(), "rb");
    ASSERT_NE(pfOurs, nullptr);
    ASSERT_NE(pfLib, nullptr);
    unsigned seed = 1989;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const size_t acbRead[] = {0, 1, 22, 256, 257, 4096, 20000, 65536, 70000, 200000};
    std::vector<char> vOurs(200000), vLib(200000);
    for (int step = 0; step < 3000; step++) {
        switch (next(4)) {
        case 0: {                                   // seek
            int whence = static_cast<int>(next(3)); // SEEK_SET, SEEK_CUR, SEEK_END
            off_t off = static_cast<off_t>(next(static_cast<unsigned>(cbFile + 70000))) - 35000;
            if (whence == SEEK_SET && off < 0) {
                off = -off;
            }
            int rcOurs = fseeko(pfOurs, off, whence);
            int rcLib = fseeko(pfLib, off, whence);
            ASSERT_EQ(rcOurs, rcLib) << "step " << step << " seek " << off << " from " << whence;
            break;
        }
        case 1: // tell
            ASSERT_EQ(ftello(pfOurs), ftello(pfLib)) << "step " << step;
            break;
        default: { // read
            size_t cb = acbRead[next(std::size(acbRead))];
            size_t cbOurs = fread(vOurs.data(), 1, cb, pfOurs);
            size_t cbLib = fread(vLib.data(), 1, cb, pfLib);
            ASSERT_EQ(cbOurs, cbLib) << "step " << step << " read " << cb;
            ASSERT_EQ(memcmp(vOurs.data(), vLib.data(), cbOurs), 0) << "step " << step << " read " << cb;
            ASSERT_EQ(feof(pfOurs) != 0, feof(pfLib) != 0) << "step " << step;
            break;
        }
        }
    }
    EXPECT_EQ(fclose(pfOurs), 0);
    fclose(pfLib);
}

} // namespace
