// Name matching as the old file systems matched: case-insensitive, "*" any
// run, "?" one character, and the common patterns made ready ahead.
#include "kernel_internal.h"

#include <string>
#include <string_view>

namespace plat::kernel {
namespace {

// Length of the character at pch, cch bytes left: a byte and its UTF-8
// continuation bytes, so that "?" stands for one character of a UTF-8 name.
inline size_t CharLength(const char *pch, size_t cch) {
    size_t j = 1;
    while (j < cch && j < 4 && (static_cast<unsigned char>(pch[j]) & 0xC0) == 0x80) {
        j++;
    }
    return j;
}

inline size_t CharLength(std::string_view name, size_t i) {
    return CharLength(name.data() + i, name.size() - i);
}

// Case counts for no letter of ASCII and for every letter beyond it: the
// bytes of a UTF-8 character compare as they are.
inline char Fold(char ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
}

bool MatchWildcards(std::string_view pat, std::string_view name) {
    size_t ip = 0, in = 0;
    size_t ipStar = std::string_view::npos, inStar = 0;
    while (in < name.size()) {
        if (ip < pat.size() && pat[ip] == '*') {
            ipStar = ip++;
            inStar = in;
        } else if (ip < pat.size() && pat[ip] == '?') {
            ip++;
            in += CharLength(name, in);
        } else if (ip < pat.size() && Fold(pat[ip]) == Fold(name[in])) {
            ip++;
            in++;
        } else if (ipStar != std::string_view::npos) {
            // Let the last "*" take one more character and try again.
            ip = ipStar + 1;
            inStar += CharLength(name, inStar);
            in = inStar;
        } else {
            return false;
        }
    }
    while (ip < pat.size() && pat[ip] == '*') {
        ip++;
    }
    return ip == pat.size();
}

} // namespace

bool HasWildcards(std::string_view pat) {
    return pat.find_first_of("*?") != std::string_view::npos;
}

bool MatchOldName(std::string_view pattern, std::string_view name) {
    if (MatchWildcards(pattern, name)) {
        return true;
    }
    // "X.*" and "X." also stand for "X" without any dot.
    if (name.find('.') != std::string_view::npos) {
        return false;
    }
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
        return MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
    }
    if (!pattern.empty() && pattern.back() == '.') {
        return MatchWildcards(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

NamePattern CompilePattern(std::string_view pattern) {
    NamePattern np;
    np.text.assign(pattern);
    if (pattern == "*" || pattern == "*.*") {
        np.kind = NamePattern::kAny; // with or without a dot, every name
        return np;
    }
    // "*" and a plain tail: the tail ends the name, at a character's start.
    std::string_view tail = pattern.substr(pattern.empty() ? 0 : 1);
    if (!pattern.empty() && pattern[0] == '*' && !tail.empty() && !HasWildcards(tail) && tail.back() != '.' &&
        (static_cast<unsigned char>(tail[0]) & 0xC0) != 0x80) {
        np.kind = NamePattern::kSuffix;
        np.text.assign(tail);
    }
    return np;
}

bool MatchPattern(const NamePattern &pattern, std::string_view name) {
    switch (pattern.kind) {
    case NamePattern::kAny:
        return !name.empty();
    case NamePattern::kSuffix: {
        const std::string &tail = pattern.text;
        if (name.size() < tail.size()) {
            return false;
        }
        const char *pch = name.data() + name.size() - tail.size();
        for (size_t i = 0; i < tail.size(); i++) {
            if (Fold(pch[i]) != Fold(tail[i])) {
                return false;
            }
        }
        return true;
    }
    default:
        return MatchOldName(pattern.text, name);
    }
}

} // namespace plat::kernel

// The scans' own comparison, for the names of archive members.
size_t PlatformNameCharLength(PCSZ pch, size_t cch) {
    return plat::kernel::CharLength(pch, cch);
}

// A byte as the scans compare it.
CHAR PlatformFoldNameChar(CHAR ch) {
    return plat::kernel::Fold(ch);
}
