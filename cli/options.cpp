// plovik-find's options: the usage text, the parsing of the command line
// and the checks of what it asks for.
#include "platform.h"
#include "seams.h"
#include "listers.h"
#include "search.h"
#include "ui.h"
#include "find.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>

namespace cli {

namespace {

// ParseArgs passes this text to printf as the format, and its single %s takes the archive kind
// names. A literal percent sign added here has to be written as %%, and a second conversion would
// need a second argument there.
const char kUsage[] = "usage: plovik-find [OPTION]... PATTERN\n"
                      "\n"
                      "Searches every drive for files matching PATTERN (as typed into the dialog's\n"
                      "pattern field, at most 32 characters) and prints the path of each, one a\n"
                      "line. Options and the pattern may come in any order; -- ends the options.\n"
                      "\n"
                      "  -d, --drive=L=DIR     search directory DIR as drive L:; repeatable. When\n"
                      "                        given, these are the only drives; otherwise the\n"
                      "                        machine's own.\n"
                      "  -a, --archives=KINDS  also look inside archives; KINDS is a comma list of\n"
                      "                        %s\n"
                      "                        (either case; TAR also takes the compressed tars)\n"
                      "  -o, --only            search the archives only, not the plain files\n"
                      "                        (needs --archives)\n"
                      "      --limit=N         the results list takes at most N lines\n"
                      "  -0, --print0          end each line with a NUL instead of a newline\n"
                      "      --host-paths      write the host path a line's drive path stands for\n"
                      "      --raw-names       write archive member names as their archives store\n"
                      "                        them, not in UTF-8 as the dialog shows them\n"
                      "      --member-case=RULE\n"
                      "                        how archive members meet PATTERN: insensitive\n"
                      "                        (the default) as files do, letters of ASCII in\n"
                      "                        either case, in the name as it is shown; exact:\n"
                      "                        the stored bytes, PATTERN's a to z as capitals\n"
                      "      --errors=WHERE    where the lines of archives that cannot be read go:\n"
                      "                        stderr (the default) or stdout, among the results\n"
                      "                        in the dialog's order; they never count as found\n"
                      "      --color[=WHEN]    colour the lines as the dialog does: WHEN is auto\n"
                      "                        (the default: on a terminal, unless NO_COLOR is\n"
                      "                        set or TERM is dumb), always (also without WHEN)\n"
                      "                        or never\n"
                      "  -h, --help            print this text and exit\n"
                      "  -V, --version         print the version and exit\n"
                      "\n"
                      "Lines are written as they are found. On a terminal, control characters\n"
                      "and bytes that are not valid text in the locale's encoding (in a UTF-8\n"
                      "locale, bytes of no valid UTF-8 character; otherwise every byte from\n"
                      "0x80) are shown as '?'; a pipe or a file gets the bytes as they are.\n"
                      "\n"
                      "Exit status: 0 lines found, 1 none found, 2 usage error, 3 the results\n"
                      "list refused a line, 4 the output could not be written, 5 the window\n"
                      "system could not be started, 130 interrupted.\n";

// Takes --drive L=DIR: directory DIR searched as drive L:. False, with
// error set, when the value is no such pair.
bool ParseDrive(const std::string &value, Options &opt, std::string &error) {
    // The size test comes first so that value[0] and value[1] exist; three characters are the
    // least that hold a letter, the equals sign and a directory, as in "C=/". The casts keep
    // isalpha within its defined range, and the test against 0x7F refuses letters that a locale
    // may add beyond ASCII.
    if (value.size() < 3 || value[1] != '=' || !std::isalpha((unsigned char)value[0]) ||
        (unsigned char)value[0] > 0x7F) {
        error = "bad drive '" + value + "': expected L=DIR with L a letter";
        return false;
    }
    // "c=/src" gives letter C and directory "/src". Only the character at index 1 counts as the
    // separator, so a later equals sign stays part of the directory.
    char letter = (char)std::toupper((unsigned char)value[0]);
    return plat::AddDriveFolder(opt.drives, letter, value.substr(2), error);
}

// The names of the archive kinds, "ZIP, LZH, ... and TAR", the last joined
// by pszLast.
std::string KindNames(const char *pszLast) {
    std::string names;
    for (ULONG i = 0; i < cArchiveKinds; i++) {
        // The separator goes before every name but the first, so a table of one kind gives the
        // bare name. With kinds A, B and C and " or " the result is "A, B or C"; pszLast has to
        // bring its own spaces.
        if (i > 0)
            names += i + 1 == cArchiveKinds ? pszLast : ", ";
        names += aArchiveKinds[i].pszName;
    }
    return names;
}

// Takes --archives: the kinds of the comma list, by their names in
// either case. False, with error set, at a name of no kind.
bool ParseKinds(const std::string &value, Options &opt, std::string &error) {
    // For "zip,lzh" the first turn finds the comma at 3 and takes "zip", the second starts at 4,
    // finds no comma, takes the rest and ends the loop. After a trailing comma iStart equals the
    // length, which substr still accepts, so an empty name is looked up like the others.
    size_t iStart = 0;
    for (;;) {
        size_t iComma = value.find(',', iStart);
        std::string kind =
            value.substr(iStart, iComma == std::string::npos ? std::string::npos : iComma - iStart);
        const ARCKIND *pkind = FindArchiveKind(kind.c_str());
        if (pkind == nullptr) {
            error = "bad archive kind '" + kind + "': expected " + KindNames(" or ");
            return false;
        }
        // The distance from the start of the table is the kind's index, the same one FillControls
        // uses to select list items; it has to stay below kcKindsMax. Flags are only ever set
        // here, so a repeated --archives adds to the kinds already chosen.
        opt.afKinds[pkind - aArchiveKinds] = true;
        if (iComma == std::string::npos)
            break;
        iStart = iComma + 1;
    }
    // Set only once the whole list has been accepted; CheckOptions relies on it to judge --only.
    opt.fArchives = true;
    return true;
}

// Takes --limit: how many lines the results list takes at most.
bool ParseLimit(const std::string &value, Options &opt, std::string &error) {
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char *pszEnd = nullptr;
    long c = std::strtol(value.c_str(), &pszEnd, 10);
    // strtol alone would take leading blanks and a sign, so the first character must be a digit:
    // "-5" and " 5" are refused. The end pointer refuses "12x", and errno a number too large for a
    // long. Zero passes, and since no negative can, -1 in cLimit keeps meaning that no limit was
    // given.
    if (value.empty() || !std::isdigit((unsigned char)value[0]) || *pszEnd != 0 || errno != 0) {
        error = "bad limit '" + value + "': expected a number of lines";
        return false;
    }
    opt.cLimit = c;
    return true;
}

// Takes --color[=WHEN]; without WHEN, always.
bool ParseColour(const char *pszValue, Options &opt, std::string &error) {
    // The value is optional, so getopt_long hands over a null pointer unless it is attached with
    // an equals sign. In "--color never" the word never is therefore not the value but an ordinary
    // argument.
    std::string value = pszValue ? pszValue : "always";
    if (value == "auto")
        opt.colour = Colour::Auto;
    else if (value == "always")
        opt.colour = Colour::Always;
    else if (value == "never")
        opt.colour = Colour::Never;
    else {
        error = "bad colour choice '" + value + "': expected auto, always or never";
        return false;
    }
    return true;
}

// Takes --errors: the stream the error lines go to.
bool ParseErrors(const std::string &value, Options &opt, std::string &error) {
    if (value != "stderr" && value != "stdout") {
        error = "bad error stream '" + value + "': expected stderr or stdout";
        return false;
    }
    // Only the two accepted words get this far, so one comparison settles the flag.
    opt.fErrorsToStdout = value == "stdout";
    return true;
}

// Takes --member-case: how archive members meet the pattern.
bool ParseMemberCase(const std::string &value, Options &opt, std::string &error) {
    if (value != "insensitive" && value != "exact") {
        error = "bad member case '" + value + "': expected insensitive or exact";
        return false;
    }
    opt.fMemberCaseExact = value == "exact";
    return true;
}

// Values of the options that have no short form.
enum { kOptLimit = 256, kOptHostPaths, kOptColour, kOptErrors, kOptRawNames, kOptMemberCase };

// The leading colon makes getopt_long return ':' for a missing value instead of '?', which lets
// RefusedOption tell the two cases apart. A colon after a letter means that the option takes a
// value.
const char kShortOptions[] = ":d:a:o0hV";
// With a null flag field getopt_long returns the last field, so --drive and -d reach the same case
// in ParseArgs. Options without a short form use values from 256 up, which no character can equal.
// The row of zeros ends the table for getopt_long and for the loop in RefusedOption.
const struct option kLongOptions[] = {
    {"drive", required_argument, nullptr, 'd'},
    {"archives", required_argument, nullptr, 'a'},
    {"only", no_argument, nullptr, 'o'},
    {"limit", required_argument, nullptr, kOptLimit},
    {"print0", no_argument, nullptr, '0'},
    {"host-paths", no_argument, nullptr, kOptHostPaths},
    {"raw-names", no_argument, nullptr, kOptRawNames},
    {"color", optional_argument, nullptr, kOptColour},
    {"errors", required_argument, nullptr, kOptErrors},
    {"member-case", required_argument, nullptr, kOptMemberCase},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// What is wrong with the option getopt_long refused (chResult '?' or ':');
// pszLast is the last element it moved past.
std::string RefusedOption(int chResult, const char *pszLast) {
    // An unknown short option is one no option has as its value; getopt_long
    // may still be inside its cluster, so only optopt names it.
    bool fShort = chResult == ':' ? std::strncmp(pszLast, "--", 2) != 0
                                  : optopt > 0 && optopt < 256 && !std::strchr(kShortOptions, optopt);
    // A short option is rebuilt from optopt, while a long one is taken as typed. For "--limt=5"
    // arg keeps the value and name is cut to "--limt", the part that can be compared with the
    // table.
    std::string arg = fShort ? std::string("-") + (char)optopt : std::string(pszLast);
    std::string name = arg.substr(0, arg.find('='));
    if (chResult == ':')
        return "option '" + name + "' needs a value";
    int cMatches = 0;
    for (const struct option *po = kLongOptions; !fShort && po->name; po++) {
        std::string full = std::string("--") + po->name;
        // A known option that takes no value is refused only because one was attached, as in
        // "--only=x".
        if (full == name && po->has_arg == no_argument)
            return "option '" + name + "' takes no value";
        // Long options may be abbreviated, so the entries that begin with the typed name are
        // counted: "--h" begins both --host-paths and --help, which makes it ambiguous.
        if (full.compare(0, name.size(), name) == 0)
            cMatches++;
    }
    if (cMatches > 1)
        return "ambiguous option '" + name + "'";
    return "unknown option '" + arg + "'";
}

// Checks the pattern and the options together, once all are read.
int CheckOptions(const Options &opt) {
    if (opt.pattern.empty())
        return UsageError("the pattern is empty");
    // A pattern of exactly CCHMAXPATTERN - 1 passes. The usage text gives this limit as a fixed
    // number, so the two have to change together.
    if (opt.pattern.size() > CCHMAXPATTERN - 1)
        return UsageError("the pattern has " + std::to_string(opt.pattern.size()) +
                          " characters; the pattern field holds at most " +
                          std::to_string(CCHMAXPATTERN - 1));
    // Options may come in either order, so this can be judged only after the whole command line is
    // read.
    if (opt.fOnly && !opt.fArchives)
        return UsageError("--only needs --archives: it searches the archives alone");
    // No exit status is negative, so -1 tells main to go on.
    return -1;
}

} // namespace

// Says what is wrong with the command line; returns the status of a usage
// error.
int UsageError(const std::string &message) {
    // The message may quote the user's own text, so it goes in through %s and a percent sign in it
    // is printed as it is.
    std::fprintf(stderr, "plovik-find: %s\nTry 'plovik-find --help'.\n", message.c_str());
    return kExitUsage;
}

// Parses the command line. Returns -1 to go on, else the exit status.
int ParseArgs(int argc, char **argv, Options &opt) {
    // Silences getopt_long's own messages; RefusedOption words them instead.
    opterr = 0;
    for (;;) {
        // getopt_long moves arguments that are no options behind the options, so the pattern may
        // stand before them. Once it returns -1, optind is the index of the first such argument.
        int ch = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (ch == -1)
            break;
        std::string error;
        bool fOk = true;
        switch (ch) {
        case 'h':
            // Help and version answer at once, so they need no pattern and ignore what follows
            // them, but an error earlier on the line is reported first.
            std::printf(kUsage, KindNames(" and ").c_str());
            return kExitFound;
        case 'V':
            std::printf("plovik-find %s\n", PLOVIK_VERSION);
            return kExitFound;
        case 'o':
            opt.fOnly = true;
            break;
        case '0':
            opt.fPrint0 = true;
            break;
        case kOptHostPaths:
            opt.fHostPaths = true;
            break;
        case kOptRawNames:
            opt.fRawNames = true;
            break;
        case 'd':
            fOk = ParseDrive(optarg, opt, error);
            break;
        case 'a':
            fOk = ParseKinds(optarg, opt, error);
            break;
        case kOptLimit:
            fOk = ParseLimit(optarg, opt, error);
            break;
        case kOptColour:
            fOk = ParseColour(optarg, opt, error);
            break;
        case kOptErrors:
            fOk = ParseErrors(optarg, opt, error);
            break;
        case kOptMemberCase:
            fOk = ParseMemberCase(optarg, opt, error);
            break;
        default: // '?' or ':'
            // getopt_long has moved past the element it refused.
            return UsageError(RefusedOption(ch, argv[optind - 1]));
        }
        // Checked after each option, so the first bad value on the line is the one reported.
        if (!fOk)
            return UsageError(error);
    }
    if (optind >= argc)
        return UsageError("no pattern given");
    // Exactly one argument may remain. A shell that expands an unquoted *.c to several names ends
    // up here, with the second name quoted in the message.
    if (optind + 1 < argc)
        return UsageError(std::string("unexpected argument '") + argv[optind + 1] + "' after the pattern");
    opt.pattern = argv[optind];
    return CheckOptions(opt);
}

} // namespace cli
