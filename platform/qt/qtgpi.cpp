// Presentation spaces on Qt: a window's font for metrics, and a painter for
// the items an owner draws.
#include "qtinternal.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace plat::qt {
namespace {

struct PresSpace {
    QFont font;
    const FONTMETRICS *pfm = nullptr; // once known
    QPainter *painter = nullptr;      // null: metrics only
    QString *pCapture = nullptr;      // takes the text drawn instead of painting it
    int cy = 0;                       // height of the area, for the upward y axis
    bool fWindow = false;             // from WinGetPS, freed by WinReleasePS
};

// Only the GUI thread uses presentation spaces.
std::unordered_map<HPS, PresSpace> *gpSpaces = nullptr;
std::unordered_map<std::string, FONTMETRICS> *gpMetrics = nullptr;
HPS gNextHps = 0x70000;

std::unordered_map<HPS, PresSpace> &Spaces() {
    if (!gpSpaces)
        gpSpaces = new std::unordered_map<HPS, PresSpace>;
    return *gpSpaces;
}

HPS AddSpace(PresSpace ps) {
    HPS hps = gNextHps++;
    if (gNextHps == 0)
        gNextHps = 0x70000;
    Spaces().emplace(hps, std::move(ps));
    return hps;
}

void CopyName(char *pszTo, const QString &s) {
    QByteArray ab = s.toUtf8();
    size_t cb = std::min<size_t>((size_t)ab.size(), FACESIZE - 1);
    std::memcpy(pszTo, ab.constData(), cb);
    pszTo[cb] = 0;
}

// The metrics of a font, computed once per key (a presentation parameter,
// or the font's own key).
const FONTMETRICS &MetricsOf(const QFont &font, const std::string &key) {
    if (!gpMetrics)
        gpMetrics = new std::unordered_map<std::string, FONTMETRICS>;
    auto it = gpMetrics->find(key);
    if (it != gpMetrics->end())
        return it->second;
    QFontMetrics fm(font);
    QFontInfo fi(font);
    FONTMETRICS m{};
    CopyName(m.szFamilyname, fi.family());
    CopyName(m.szFacename, fi.styleName().isEmpty() ? fi.family() : fi.family() + u' ' + fi.styleName());
    m.lEmHeight = fi.pixelSize();
    m.lXHeight = fm.xHeight();
    m.lMaxAscender = fm.ascent();
    m.lMaxDescender = fm.descent();
    m.lInternalLeading = std::max(0, fm.height() - fi.pixelSize());
    m.lExternalLeading = std::max(0, fm.leading());
    m.lAveCharWidth = fm.averageCharWidth();
    m.lMaxCharInc = fm.maxWidth();
    m.lEmInc = fm.horizontalAdvance(u'M');
    m.lMaxBaselineExt = fm.height();
    return gpMetrics->emplace(key, m).first->second;
}

} // namespace

HPS CreatePaintPS(QPainter *painter, int cy, const QFont &font) {
    PresSpace ps;
    ps.font = font;
    ps.painter = painter;
    ps.cy = cy;
    return AddSpace(std::move(ps));
}

HPS CreateCapturePS(QString *pText, int cy, const QFont &font) {
    PresSpace ps;
    ps.font = font;
    ps.pCapture = pText;
    ps.cy = cy;
    return AddSpace(std::move(ps));
}

void DestroyPaintPS(HPS hps) {
    if (gpSpaces)
        gpSpaces->erase(hps);
}

HPS CreateWindowPS(const std::string &presFont) {
    PresSpace ps;
    ps.font = FontFromPresParam(presFont);
    // Owners measure every item of a list: the metrics are looked up once.
    ps.pfm = &MetricsOf(ps.font, "\x01" + presFont);
    ps.fWindow = true;
    return AddSpace(std::move(ps));
}

bool ReleaseWindowPS(HPS hps) {
    if (!gpSpaces)
        return false;
    auto it = gpSpaces->find(hps);
    // A space lent for drawing an item is not the caller's to release.
    if (it == gpSpaces->end() || !it->second.fWindow)
        return false;
    gpSpaces->erase(it);
    return true;
}

bool QueryPSFontMetrics(HPS hps, FONTMETRICS *pfm) {
    if (!gpSpaces)
        return false;
    auto it = gpSpaces->find(hps);
    if (it == gpSpaces->end())
        return false;
    PresSpace &ps = it->second;
    if (!ps.pfm)
        ps.pfm = &MetricsOf(ps.font, ps.font.key().toStdString());
    *pfm = *ps.pfm;
    return true;
}

SHORT DrawPSText(HPS hps, const char *pch, SHORT cch, const RECTL *prcl, LONG clrFore, LONG clrBack,
                 USHORT fl) {
    if (!gpSpaces)
        return 0;
    auto it = gpSpaces->find(hps);
    if (it == gpSpaces->end())
        return 0;
    if (it->second.pCapture) {
        if (!(fl & DT_QUERYEXTENT))
            it->second.pCapture->append(DecodeText(pch, (size_t)std::max<SHORT>(cch, 0)));
        return cch;
    }
    if (!it->second.painter)
        return 0;
    // Extents cannot be handed back through a constant rectangle: nothing drawn.
    if (fl & DT_QUERYEXTENT)
        return cch;
    const PresSpace &ps = it->second;
    QPainter &p = *ps.painter;
    // The rectangle's top and right edges are exclusive, as in the core.
    QRect rc(prcl->xLeft, ps.cy - prcl->yTop, prcl->xRight - prcl->xLeft, prcl->yTop - prcl->yBottom);
    if (rc.width() <= 0 || rc.height() <= 0)
        return 0;
    p.save();
    p.setClipRect(rc, Qt::IntersectClip);
    if (fl & DT_ERASERECT)
        p.fillRect(rc, ColourFromIndex(clrBack, false));
    QFont font = ps.font;
    if (fl & DT_UNDERSCORE)
        font.setUnderline(true);
    if (fl & DT_STRIKEOUT)
        font.setStrikeOut(true);
    p.setFont(font);
    p.setPen(ColourFromIndex(clrFore, true));
    int flags = (fl & DT_WORDBREAK) ? Qt::TextWordWrap : Qt::TextSingleLine;
    if (fl & DT_CENTER)
        flags |= Qt::AlignHCenter;
    else if (fl & DT_RIGHT)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (fl & DT_VCENTER)
        flags |= Qt::AlignVCenter;
    else if (fl & DT_BOTTOM)
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    QString text = DecodeText(pch, (size_t)std::max<SHORT>(cch, 0));
    if (fl & DT_MNEMONIC) {
        text = QtMnemonicText(text);
        flags |= Qt::TextShowMnemonic;
    }
    p.drawText(rc, flags, text);
    p.restore();
    return cch;
}

void DropAllPresentationSpaces() {
    delete gpSpaces;
    gpSpaces = nullptr;
    delete gpMetrics;
    gpMetrics = nullptr;
}

} // namespace plat::qt
