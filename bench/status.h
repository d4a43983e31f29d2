// The benchmarks' reading of their own process's status file.
#ifndef PLOVIK_BENCH_STATUS_H
#define PLOVIK_BENCH_STATUS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A value of the process's status file in kB, such as VmRSS or VmHWM; -1
// when the file or the key is missing.
inline long StatusKb(const char *pszKey) {
    FILE *pf = std::fopen("/proc/self/status", "r");
    if (!pf)
        return -1;
    char achLine[256];
    long kb = -1;
    size_t cchKey = std::strlen(pszKey);
    while (std::fgets(achLine, sizeof achLine, pf))
        if (std::strncmp(achLine, pszKey, cchKey) == 0 && achLine[cchKey] == ':')
            kb = std::atol(achLine + cchKey + 1);
    std::fclose(pf);
    return kb;
}

#endif
