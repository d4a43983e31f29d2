// Text, colours and fonts as the Qt views show them.
#include "qtinternal.h"

#include <QApplication>
#include <QFontDatabase>

#include <cstdlib>
#include <cstring>
#include <map>

namespace plat::qt {

QString DecodeText(const char *pch, size_t cch) {
    if (!pch || cch == 0)
        return QString();
    // Plain char may be signed; through unsigned bytes the test against 0x80 and the table index
    // below stay non-negative.
    auto pb = reinterpret_cast<const unsigned char *>(pch);
    qsizetype cchQ = (qsizetype)cch;
    // The text is judged as a whole: a single invalid sequence makes every high byte of it read as
    // code page 437.
    if (IsUtf8Text(pch, cch))
        return QString::fromUtf8(pch, cchQ);
    // Code page 437 gives one QChar per byte, so the length is known beforehand and the loop fills
    // every position left uninitialised here.
    QString s(cchQ, Qt::Uninitialized);
    QChar *pq = s.data();
    for (size_t i = 0; i < cch; i++)
        pq[i] = pb[i] < 0x80 ? QChar(pb[i]) : QChar(core::kCp437High[pb[i] - 0x80]);
    return s;
}

std::string EncodeText(const QString &s) {
    QByteArray ab = s.toUtf8();
    // The size is passed along so that a zero byte inside the text does not cut it short.
    return std::string(ab.constData(), (size_t)ab.size());
}

// Walks the text once, consuming a mark together with the character after it: "Save ~As" becomes
// "Save &As", and "R&D" becomes "R&&D".
QString QtMnemonicText(const QString &s) {
    QString out;
    out.reserve(s.size() + 2);
    for (qsizetype i = 0; i < s.size(); i++) {
        QChar c = s[i];
        if (c == u'~' && i + 1 < s.size()) {
            // An ampersand cannot carry a Qt mnemonic: it stays literal.
            QChar cMarked = s[++i];
            out += cMarked == u'&' ? QStringLiteral("&&") : QString(u'&') + cMarked;
        } else if (c == u'&') {
            out += u"&&";
        } else if (c != u'~') {
            // A "~" that gets this far is the last character; it marks nothing and is dropped.
            out += c;
        }
    }
    return out;
}

QString PlainMnemonicText(const QString &s) {
    QString out = s;
    out.remove(u'~');
    return out;
}

bool HasMnemonic(const QString &s) {
    qsizetype i = s.indexOf(u'~');
    // A "~" at the very end marks no character, in agreement with QtMnemonicText.
    return i >= 0 && i + 1 < s.size();
}

QColor ColourFromIndex(LONG clr, bool fForeground) {
    // Indexed directly by the colour value, so the order of the entries matters.
    static const QRgb aTable[16] = {
        qRgb(255, 255, 255), // CLR_BACKGROUND
        qRgb(0, 0, 255),     // CLR_BLUE
        qRgb(255, 0, 0),     // CLR_RED
        qRgb(255, 0, 255),   // CLR_PINK
        qRgb(0, 255, 0),     // CLR_GREEN
        qRgb(0, 255, 255),   // CLR_CYAN
        qRgb(255, 255, 0),   // CLR_YELLOW
        qRgb(0, 0, 0),       // CLR_NEUTRAL
        qRgb(128, 128, 128), // CLR_DARKGRAY
        qRgb(0, 0, 128),     // CLR_DARKBLUE
        qRgb(128, 0, 0),     // CLR_DARKRED
        qRgb(128, 0, 128),   // CLR_DARKPINK
        qRgb(0, 128, 0),     // CLR_DARKGREEN
        qRgb(0, 128, 128),   // CLR_DARKCYAN
        qRgb(128, 128, 0),   // CLR_BROWN
        qRgb(204, 204, 204), // CLR_PALEGRAY
    };
    if (clr == CLR_WHITE)
        return QColor(255, 255, 255);
    if (clr == CLR_BLACK)
        return QColor(0, 0, 0);
    if (clr >= 0 && clr < 16)
        return QColor(aTable[clr]);
    // CLR_DEFAULT and any value outside the table end here.
    return fForeground ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

namespace {
// Fonts by presentation parameter; freed before the application object goes.
std::map<std::string, QFont> *gpFontCache = nullptr;
} // namespace

// May be called repeatedly; the null pointer makes the next FontFromPresParam start a new cache.
void ClearFontCache() {
    delete gpFontCache;
    gpFontCache = nullptr;
}

QFont FontFromPresParam(const std::string &presFont) {
    // Not cached, so a later change of the application font is picked up.
    if (presFont.empty())
        return QApplication::font();
    if (!gpFontCache)
        gpFontCache = new std::map<std::string, QFont>;
    // The key is the whole parameter, so the same face in two sizes has two entries.
    auto it = gpFontCache->find(presFont);
    if (it != gpFontCache->end())
        return it->second;
    // "points.Face name"
    int cPoints = 0;
    std::string face = presFont;
    size_t iDot = presFont.find('.');
    // "8.Courier" splits into 8 and "Courier". Without a dot the whole text is the face and
    // cPoints stays 0.
    if (iDot != std::string::npos) {
        cPoints = std::atoi(presFont.substr(0, iDot).c_str());
        face = presFont.substr(iDot + 1);
    }
    QFont font;
    if (face == "Courier" || face == "System Monospaced" || face == "System VIO") {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    } else if (face == "Helv" || face == "Helvetica" || face == "System Proportional" || face.empty()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    } else if (face == "Tms Rmn" || face == "Times New Roman") {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        // Only the family is replaced; the size stays that of the general system font unless
        // points were given.
        font.setFamilies({QStringLiteral("serif")});
        font.setStyleHint(QFont::Serif);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setFamilies({QString::fromStdString(face)});
    }
    // Qt accepts only point sizes above zero; a missing or unreadable number keeps the system
    // font's size.
    if (cPoints > 0)
        font.setPointSize(cPoints);
    gpFontCache->emplace(presFont, font);
    return font;
}

} // namespace plat::qt
