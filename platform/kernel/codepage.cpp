// The user's code page: which of the PC character sets the language of the
// locale the program runs in used for its file names.
#include "platform.h"

#include <cstdlib>
#include <cstring>

ULONG DosQueryUserCp(VOID) {
    // The first of these that is set names the locale, as for the C
    // library's own choice of character type.
    static const char *const apszVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *pszLocale = "";
    for (const char *pszVariable : apszVariables) {
        const char *psz = std::getenv(pszVariable);
        if (psz && *psz) {
            pszLocale = psz;
            break;
        }
    }
    // The language is the locale's first part: ja_JP.UTF-8, ru_RU, uk.
    size_t cchLanguage = std::strcspn(pszLocale, "_.@");
    static const struct {
        const char *pszLanguage;
        ULONG cp;
    } aLanguages[] = {{"ja", CP_932}, {"ru", CP_866}, {"uk", CP_866}, {"be", CP_866}};
    for (const auto &lang : aLanguages)
        if (cchLanguage == 2 && std::strncmp(pszLocale, lang.pszLanguage, 2) == 0)
            return lang.cp;
    return CP_437;
}
