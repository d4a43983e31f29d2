// Internals of the Qt realisation of the window system: the views that show
// the core's windows, text and colour conversions, fonts and presentation
// spaces. Everything here runs on the dialog (GUI) thread.
#ifndef PLOVIK_QTINTERNAL_H
#define PLOVIK_QTINTERNAL_H

#include "wincore.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <string>

class QPainter;
class QWidget;

namespace plat::qt {

/* ---- Text and colours ------------------------------------------------- */

// 8-bit text as shown: UTF-8 where the bytes are valid UTF-8, else code page 437.
QString DecodeText(const char *pch, size_t cch);
inline QString DecodeText(const std::string &s) {
    return DecodeText(s.data(), s.size());
}
// What the user typed, as the core stores it.
std::string EncodeText(const QString &s);
// Turns "~" mnemonic marks into Qt's "&" marks (a literal "&" is doubled).
QString QtMnemonicText(const QString &s);
// The text without its "~" marks.
QString PlainMnemonicText(const QString &s);
bool HasMnemonic(const QString &s);
// A colour of the default colour table; CLR_DEFAULT is black as a
// foreground and white as a background.
QColor ColourFromIndex(LONG clr, bool fForeground);

/* ---- Fonts, screen, pointers ------------------------------------------- */

// The font a presentation parameter such as "8.Courier" names; the system
// font for an empty one.
QFont FontFromPresParam(const std::string &presFont);
void ClearFontCache();
// The primary screen's rectangle (Qt coordinates), as last seen.
QRect ScreenRect();
// A point of the screen in the core's coordinates (from the bottom-left
// corner, y up) and back.
POINTL CorePointFromGlobal(const QPoint &pos);
QPoint GlobalFromCorePoint(LONG x, LONG y);
// The pixels of a loaded pointer; a null image when it is unknown.
QImage PointerImage(HPOINTER hptr);

/* ---- Presentation spaces ------------------------------------------------ */

// A presentation space that draws into painter, whose origin is the top-left
// corner of an area cy pixels high (y is flipped so that 0 is its bottom).
HPS CreatePaintPS(QPainter *painter, int cy, const QFont &font);
// A space whose text drawing only collects the text drawn, in order.
HPS CreateCapturePS(QString *pText, int cy, const QFont &font);
void DestroyPaintPS(HPS hps);
HPS CreateWindowPS(const std::string &presFont);
bool ReleaseWindowPS(HPS hps);
bool QueryPSFontMetrics(HPS hps, FONTMETRICS *pfm);
SHORT DrawPSText(HPS hps, const char *pch, SHORT cch, const RECTL *prcl, LONG clrFore, LONG clrBack,
                 USHORT fl);
void DropAllPresentationSpaces();

/* ---- Views -------------------------------------------------------------- */

// What every view of a core window has: the window it shows, kept alive as
// long as the view, and the updates from the core.
class ViewBase {
  public:
    explicit ViewBase(core::Window *pw);
    virtual ~ViewBase();
    ViewBase(const ViewBase &) = delete;
    ViewBase &operator=(const ViewBase &) = delete;

    virtual QWidget *Widget() = 0;
    // The core changed the window (see core::Backend::WindowChanged).
    virtual void Changed(core::WindowNotice what);
    virtual void ListChanged(core::ListNotice what, long index);
    // Puts the widget where the core's coordinates say.
    virtual void Place();
    // The window was destroyed: the view goes soon and calls nothing more.
    virtual void Detach();
    // Where a point of the screen lies in the window's own coordinates.
    virtual POINTL CorePoint(const QPoint &posGlobal) const;

    HWND Hwnd() const { return hwnd_; }
    core::Window *Win() const { return pw_.get(); }
    bool Alive() const { return fAlive_; }

  protected:
    // The rectangle of a control in its parent widget, from the core.
    QRect ControlRect() const;

    HWND hwnd_;
    std::shared_ptr<core::Window> pw_;
    bool fAlive_ = true;
};

ViewBase *ViewOf(const core::Window *pw);
ViewBase *ViewOf(HWND hwnd);
// The top-level widget of the frame that hwnd is or lies in; null for the
// desktop or a window without a view.
QWidget *TopWidgetOf(HWND hwnd);
// The view of the frame a widget lies in (the frame's own for its widget);
// null when it lies in none.
ViewBase *FrameViewOf(QWidget *w);

void CreateView(core::Window *pw);
void DestroyView(core::Window *pw);
// The views CreateView makes: a frame, a dialog of pOwner when it is not
// null (qtframe.cpp); statics, buttons and entry fields as their styles
// say (qtcontrols.cpp).
ViewBase *CreateFrameView(core::Window *pw, QWidget *pOwner);
ViewBase *CreateStaticView(core::Window *pw, QWidget *pParent);
ViewBase *CreateButtonView(core::Window *pw, QWidget *pParent);
ViewBase *CreateEntryView(core::Window *pw, QWidget *pParent);
// Gives each static text of a frame that marks a mnemonic the control its
// mnemonic moves the focus to: the next one that takes the focus.
void UpdateLabelBuddies(core::Window *pwFrame);

// Shows a pop-up menu of the core at (x, y) of the screen (the core's
// coordinates); the id of the item chosen, 0 for none.
USHORT ShowPopupMenu(core::Window *pwMenu, LONG x, LONG y, LONG idItem, ULONG fs);

// Creates the view of a list box (qtlist.cpp).
ViewBase *CreateListView(core::Window *pw, QWidget *pParent);
QRect ListItemRect(HWND hwndList, long i);
long ListShownCount(HWND hwndList);
long ListRowAt(HWND hwndList, QPoint ptViewport);
bool ListItemSelected(core::Window *pw, long i);
// The tip of item i as the list's owner gives it (WM_QUERYITEMTIP); false
// when it gives none.
bool QueryItemTip(core::Window *pw, long i, QString &tip);

// Lists to assistive technologies (qtaccess.cpp): their rows' texts, the
// selection and the cursor. The interfaces are installed with the first
// list; the list tells them what changed (see core::Backend::ListChanged)
// and which rows it has shown since the last time.
void InstallListAccessibility();
void AccessibleListChanged(ViewBase *pv, core::ListNotice what, long index);
void AccessibleRowsShown(ViewBase *pv, long iFirst, long iEnd);
// The text of item i as the owner of an owner-drawn list draws it; false
// when the owner drew none.
bool OwnerDrawnRowText(core::Window *pw, long i, QString &text);

} // namespace plat::qt

#endif
