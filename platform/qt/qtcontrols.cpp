// The Qt widgets that show the core's frames and controls. They mirror the
// core's state and turn the user's input into the core's input functions,
// so that input becomes exactly the messages the headless core sends.
#include "qtinternal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <type_traits>

namespace plat::qt {

using core::Kind;

/* ---- The common part of every view ------------------------------------ */

ViewBase::ViewBase(core::Window *pw) : hwnd_(pw->hwnd), pw_(core::Find(pw->hwnd)) {
    pw->pView = this;
}

ViewBase::~ViewBase() {
    if (pw_ && pw_->pView == this)
        pw_->pView = nullptr;
}

void ViewBase::Changed(char what) {
    if (what == 'a') {
        Widget()->setAccessibleName(DecodeText(pw_->accName));
        return;
    }
    QWidget *w = Widget();
    switch (what) {
    case 'e':
        w->setEnabled(pw_->fEnabled);
        break;
    case 'v':
        w->setVisible(pw_->fVisible);
        break;
    case 'g':
    case 'i':
        Place();
        break;
    case 'f':
        if (!w->hasFocus())
            w->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
}

void ViewBase::ListChanged(char, long) {}

QRect ViewBase::ControlRect() const {
    LONG cyParent = 0;
    if (auto pwParent = core::Find(pw_->hwndParent))
        cyParent = pwParent->cy;
    // The core's y axis points up from the parent's bottom edge.
    return QRect(pw_->x, cyParent - pw_->y - pw_->cy, std::max<LONG>(pw_->cx, 0), std::max<LONG>(pw_->cy, 0));
}

void ViewBase::Place() {
    Widget()->setGeometry(ControlRect());
}

void ViewBase::Detach() {
    fAlive_ = false;
    if (pw_->pView == this)
        pw_->pView = nullptr;
    QWidget *w = Widget();
    w->hide();
    // Later, not now: the window may go from inside one of its own signals.
    w->deleteLater();
}

POINTL ViewBase::CorePoint(const QPoint &posGlobal) const {
    POINTL ptl = CorePointFromGlobal(posGlobal);
    WinMapWindowPoints(HWND_DESKTOP, hwnd_, &ptl, 1);
    return ptl;
}

ViewBase *ViewOf(const core::Window *pw) {
    return pw ? static_cast<ViewBase *>(pw->pView) : nullptr;
}

ViewBase *ViewOf(HWND hwnd) {
    auto pw = core::Find(hwnd);
    return ViewOf(pw.get());
}

QWidget *TopWidgetOf(HWND hwnd) {
    if (!hwnd || hwnd == HWND_DESKTOP)
        return nullptr;
    for (auto pw = core::Find(hwnd); pw; pw = core::Find(pw->hwndParent)) {
        if (pw->kind == Kind::Frame) {
            ViewBase *v = ViewOf(pw.get());
            return v ? v->Widget() : nullptr;
        }
        if (pw->hwndParent == HWND_DESKTOP)
            break;
    }
    return nullptr;
}

namespace {

// Adds one item of a core menu to a Qt menu; its id goes with the action.
QAction *AddMenuItem(QMenu &menu, const core::MenuItemData &it) {
    if (it.mi.afStyle & MIS_SEPARATOR)
        return menu.addSeparator();
    QAction *pa = menu.addAction(QtMnemonicText(DecodeText(it.text)));
    pa->setData(QVariant((uint)it.mi.id));
    pa->setEnabled(!(it.mi.afAttribute & MIA_DISABLED));
    if (it.mi.afAttribute & MIA_CHECKED) {
        pa->setCheckable(true);
        pa->setChecked(true);
    }
    return pa;
}

ULONG StaticType(const core::Window *pw) {
    return pw->flStyle & 0x7F;
}

// Alignment flags of a static text's DT_ style bits.
Qt::Alignment AlignmentOf(ULONG flStyle) {
    Qt::Alignment a = (flStyle & DT_CENTER)  ? Qt::AlignHCenter
                      : (flStyle & DT_RIGHT) ? Qt::AlignRight
                                             : Qt::AlignLeft;
    a |= (flStyle & DT_VCENTER) ? Qt::AlignVCenter : (flStyle & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
    return a;
}

// Grows a rectangle to at least cy pixels: about its centre, or downwards
// for text that hangs from its top, or upwards for text on its bottom.
QRect GrowToHeight(QRect r, int cy, Qt::Alignment a) {
    int d = cy - r.height();
    if (d <= 0)
        return r;
    if (a & Qt::AlignVCenter)
        r.adjust(0, -d / 2, 0, d - d / 2);
    else if (a & Qt::AlignBottom)
        r.adjust(0, -d, 0, 0);
    else
        r.adjust(0, 0, 0, d);
    return r;
}

/* ---- Frames ------------------------------------------------------------- */

class FrameWidget : public QWidget, public ViewBase {
  public:
    FrameWidget(core::Window *pw, QWidget *pOwner)
        : QWidget(pOwner, pOwner ? Qt::Dialog : Qt::Window), ViewBase(pw) {
        if (!pw->presFont.empty())
            setFont(FontFromPresParam(pw->presFont));
        setWindowTitle(DecodeText(pw->text));
        // Before anything asks how the frame is to be read out.
        InstallListAccessibility();
        auto *pShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
        QObject::connect(pShortcut, &QShortcut::activated, this,
                         [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
    }

    QWidget *Widget() override { return this; }

    void Changed(char what) override {
        switch (what) {
        case 't':
            setWindowTitle(DecodeText(pw_->text));
            break;
        case 'v':
            if (pw_->fVisible) {
                if (!fRealized_)
                    Realize();
                Place();
                if (pw_->fMinimized)
                    showMinimized();
                else
                    show();
                raise();
                activateWindow();
            } else {
                bool fActive = isActiveWindow();
                hide();
                // As the old system did: the owner is active again once its
                // dialog has gone.
                if (fActive && parentWidget() && parentWidget()->isVisible())
                    parentWidget()->activateWindow();
            }
            break;
        case 'g':
            Place();
            break;
        case 'i': {
            QImage img = PointerImage(pw_->hptrIcon);
            setWindowIcon(img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
            break;
        }
        case 'n':
            MirrorMinimized();
            break;
        case 'M':
            // The window manager moves it with the pointer.
            if (QWindow *pWindow = windowHandle())
                pWindow->startSystemMove();
            break;
        case 'f':
            if (!hasFocus())
                setFocus(Qt::OtherFocusReason);
            break;
        default:
            ViewBase::Changed(what);
            break;
        }
    }

    void Place() override {
        QRect rcScreen = ScreenRect();
        int cx = std::max<LONG>(pw_->cx, 1), cy = std::max<LONG>(pw_->cy, 1);
        // The frame's client area stands where the core puts the frame; the
        // window manager adds its decorations around it.
        QRect rc(rcScreen.x() + pw_->x, rcScreen.y() + rcScreen.height() - (pw_->y + cy), cx, cy);
        fPlacing_ = true;
        setFixedSize(cx, cy);
        setGeometry(rc);
        fPlacing_ = false;
        for (HWND h : pw_->children)
            if (ViewBase *v = ViewOf(h))
                v->Place();
    }

    void Detach() override {
        fAlive_ = false;
        if (pw_->pView == this)
            pw_->pView = nullptr;
        // Windows it owns are not its children in the core: they stay.
        const QObjectList kids = children();
        for (QObject *o : kids) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && w->isWindow()) {
                bool fShown = w->isVisible();
                w->setParent(nullptr, w->windowFlags());
                if (fShown)
                    w->show();
            }
        }
        hide();
        deleteLater();
    }

    // Shows the frame's system menu (FID_SYSMENU) and sends what the user chose.
    void ShowSystemMenu(const QPoint &posGlobal) {
        if (!fAlive_)
            return;
        HWND hwndPull = 0;
        if (auto pwSys = core::Find(WinWindowFromID(hwnd_, FID_SYSMENU)); pwSys && pwSys->menu) {
            if (!pwSys->menu->items.empty())
                hwndPull = pwSys->menu->items.front().mi.hwndSubMenu;
        }
        auto pwPull = core::Find(hwndPull);
        if (!pwPull || !pwPull->menu)
            return;
        QPointer<FrameWidget> guard(this);
        QMenu menu(this);
        for (const core::MenuItemData &it : pwPull->menu->items) {
            QAction *pa = AddMenuItem(menu, it);
            // As the old system menu did: Restore only while minimised, and
            // Minimise and Move only while not.
            if (!pa->isSeparator() && (it.mi.afStyle & MIS_SYSCOMMAND)) {
                if (it.mi.id == SC_RESTORE)
                    pa->setEnabled(pa->isEnabled() && pw_->fMinimized);
                else if (it.mi.id == SC_MINIMIZE || it.mi.id == SC_MOVE)
                    pa->setEnabled(pa->isEnabled() && !pw_->fMinimized);
            }
        }
        QAction *paChosen = menu.exec(posGlobal);
        if (!guard || !fAlive_ || !paChosen)
            return;
        core::SelectMenuItem(hwndPull, (USHORT)paChosen->data().toUInt());
    }

    void UpdateBuddies();

  protected:
    void closeEvent(QCloseEvent *e) override {
        // Never closed here: the dialog procedure decides through WM_CLOSE.
        e->ignore();
        if (fAlive_)
            core::SystemCommand(hwnd_, SC_CLOSE);
    }

    void changeEvent(QEvent *e) override {
        if (e->type() == QEvent::WindowStateChange && fAlive_) {
            bool fMin = (windowState() & Qt::WindowMinimized) != 0;
            if (fMin != pw_->fMinimized) {
                QPointer<FrameWidget> guard(this);
                core::SystemCommand(hwnd_, fMin ? SC_MINIMIZE : SC_RESTORE);
                // A procedure that kept the frame as it was: show that.
                if (guard && fAlive_ && pw_->fMinimized != fMin)
                    QTimer::singleShot(0, this, [this] { MirrorMinimized(); });
            }
        }
        QWidget::changeEvent(e);
    }

    void moveEvent(QMoveEvent *e) override {
        QWidget::moveEvent(e);
        // Moved by the window manager or the user: the core follows.
        if (fPlacing_ || !fAlive_ || !isVisible() || isMinimized())
            return;
        QRect rcScreen = ScreenRect();
        QRect g = geometry();
        pw_->x = g.x() - rcScreen.x();
        pw_->y = rcScreen.y() + rcScreen.height() - g.y() - pw_->cy;
    }

    void keyPressEvent(QKeyEvent *e) override {
        if (!HandleKey(e, 0))
            QWidget::keyPressEvent(e);
    }

    // Button 2 goes to the window under the pointer as WM_CONTEXTMENU; the
    // system menu opens when nobody used it.
    void contextMenuEvent(QContextMenuEvent *e) override {
        if (!fAlive_)
            return;
        if (e->reason() == QContextMenuEvent::Keyboard) {
            KeyboardMenu(pw_->hwndFocus ? pw_->hwndFocus : hwnd_);
            return;
        }
        ViewBase *v = ViewAt(e->pos());
        POINTL ptl = v->CorePoint(e->globalPos());
        QPointer<FrameWidget> guard(this);
        if (core::ContextMenu(v->Hwnd(), ptl.x, ptl.y, false) || !guard || !fAlive_)
            return;
        ShowSystemMenu(e->globalPos());
    }

    bool eventFilter(QObject *obj, QEvent *e) override {
        if (fAlive_) {
            if (e->type() == QEvent::KeyPress) {
                auto *v = dynamic_cast<ViewBase *>(obj);
                if (HandleKey(static_cast<QKeyEvent *>(e), v && v->Alive() ? v->Hwnd() : 0))
                    return true;
            } else if (e->type() == QEvent::FocusIn) {
                // The core keeps the focus too: Enter presses a focused push button.
                auto *v = dynamic_cast<ViewBase *>(obj);
                if (v && v->Alive() && pw_->hwndFocus != v->Hwnd())
                    FocusInCore(v->Hwnd(), static_cast<QFocusEvent *>(e)->reason());
            }
        }
        return QWidget::eventFilter(obj, e);
    }

  private:
    void Realize() {
        fRealized_ = true;
        ULONG fcf = pw_->flCreate;
        bool fOwned = parentWidget() != nullptr;
        Qt::WindowFlags f = fOwned ? Qt::Dialog : Qt::Window;
        if (fcf) {
            f |= Qt::CustomizeWindowHint;
            if (fcf & FCF_TITLEBAR)
                f |= Qt::WindowTitleHint;
            if (fcf & FCF_SYSMENU)
                f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (fcf & FCF_MINBUTTON)
                f |= Qt::WindowMinimizeButtonHint;
            if (fcf & FCF_MAXBUTTON)
                f |= Qt::WindowMaximizeButtonHint;
            if (!(fcf & FCF_TITLEBAR) && !(pw_->flStyle & (FS_DLGBORDER | FS_BORDER | FS_SIZEBORDER)))
                f |= Qt::FramelessWindowHint;
        }
        // Only FS_TASKLIST frames belong in the task list; an owned window
        // stays out of it anyway.
        if (!fOwned && !(pw_->flStyle & FS_TASKLIST))
            f = (f & ~Qt::WindowType_Mask) | Qt::Tool;
        setWindowFlags(f);
        if (pw_->fDialog && fOwned)
            setWindowModality(Qt::WindowModal);
        UpdateBuddies();
    }

    void MirrorMinimized() {
        if (!fAlive_ || !pw_->fVisible)
            return;
        bool fMin = (windowState() & Qt::WindowMinimized) != 0;
        if (pw_->fMinimized && !fMin)
            showMinimized();
        else if (!pw_->fMinimized && fMin)
            showNormal();
    }

    // The control of this frame under a point of it; the frame itself
    // where there is none.
    ViewBase *ViewAt(const QPoint &pos) {
        for (QWidget *w = childAt(pos); w && w != this; w = w->parentWidget())
            if (auto *v = dynamic_cast<ViewBase *>(w); v && v->Alive())
                return v;
        return this;
    }

    // Shift+F10 and the menu key: WM_CONTEXTMENU to the focus window, else
    // the system menu. An entry field opens its own editing menu.
    void KeyboardMenu(HWND hwndFocus) {
        QPointer<FrameWidget> guard(this);
        ViewBase *v = ViewOf(hwndFocus);
        QWidget *w = v ? v->Widget() : this;
        auto pwFocus = core::Find(hwndFocus);
        if (pwFocus && pwFocus->kind == Kind::Entry) {
            QContextMenuEvent ce(QContextMenuEvent::Keyboard, w->rect().center(),
                                 w->mapToGlobal(w->rect().center()));
            QApplication::sendEvent(w, &ce);
            return;
        }
        if (core::ContextMenu(hwndFocus, 0, 0, true) || !guard || !fAlive_)
            return;
        ShowSystemMenu(w->mapToGlobal(QPoint(0, 0)));
    }

    // Enter, Escape, the menu keys and the arrow keys of a dialog; true when used.
    bool HandleKey(QKeyEvent *e, HWND hwndFrom) {
        int key = e->key();
        Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        if ((key == Qt::Key_Menu && mods == Qt::NoModifier) ||
            (key == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
            KeyboardMenu(hwndFrom ? hwndFrom : hwnd_);
            return true;
        }
        if (mods != Qt::NoModifier)
            return false;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // A list that used it as LN_ENTER keeps it from the default button.
            auto pwFrom = core::Find(hwndFrom);
            if (pwFrom && pwFrom->kind == Kind::ListBox && core::ListEnter(hwndFrom))
                return true;
            core::PressEnter(hwnd_);
            return true;
        }
        if (key == Qt::Key_Escape) {
            core::PressEscape(hwnd_);
            return true;
        }
        if (hwndFrom &&
            (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)) {
            auto pwFrom = core::Find(hwndFrom);
            // Lists and entry fields use the arrows themselves.
            if (pwFrom && (pwFrom->kind == Kind::Button || pwFrom->kind == Kind::Static)) {
                MoveInGroup(hwndFrom, key == Qt::Key_Down || key == Qt::Key_Right);
                return true;
            }
        }
        return false;
    }

    // Moves the focus to the next or previous control of hwndFrom's group
    // (WS_GROUP to the next WS_GROUP), round within the group; an auto
    // radio button reached this way is clicked, as the old system did.
    void MoveInGroup(HWND hwndFrom, bool fForward) {
        std::vector<HWND> kids = pw_->children;
        auto itFrom = std::find(kids.begin(), kids.end(), hwndFrom);
        if (itFrom == kids.end())
            return;
        size_t i = (size_t)(itFrom - kids.begin());
        auto fGroupStart = [&](size_t k) {
            auto p = core::Find(kids[k]);
            return p && (p->flStyle & WS_GROUP);
        };
        size_t iFirst = i;
        while (iFirst > 0 && !fGroupStart(iFirst))
            iFirst--;
        size_t iEnd = i + 1;
        while (iEnd < kids.size() && !fGroupStart(iEnd))
            iEnd++;
        size_t c = iEnd - iFirst;
        for (size_t k = 1; k < c; k++) {
            size_t j = iFirst + (i - iFirst + (fForward ? k : c - k)) % c;
            ViewBase *v = ViewOf(kids[j]);
            if (!v)
                continue;
            QWidget *w = v->Widget();
            if (!w->isEnabled() || !w->isVisible() || w->focusPolicy() == Qt::NoFocus)
                continue;
            w->setFocus(Qt::TabFocusReason);
            auto p = core::Find(kids[j]);
            if (p && p->kind == Kind::Button && (p->flStyle & BS_PRIMARYSTYLES) == BS_AUTORADIOBUTTON &&
                !p->usCheck)
                core::ClickButton(kids[j]);
            return;
        }
    }

    // Tab, Shift+Tab and a mnemonic are the dialog manager's moves: an
    // entry field reached by them selects its whole text.
    static void FocusInCore(HWND hwnd, Qt::FocusReason reason) {
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::ShortcutFocusReason)
            core::DialogFocus(hwnd);
        else
            WinSetFocus(HWND_DESKTOP, hwnd);
    }

    bool fRealized_ = false;
    bool fPlacing_ = false;
};

/* ---- Statics ------------------------------------------------------------ */

class LabelWidget : public QLabel, public ViewBase {
  public:
    LabelWidget(core::Window *pw, QWidget *pParent) : QLabel(pParent), ViewBase(pw) {
        setTextFormat(Qt::PlainText);
        setAlignment(AlignmentOf(pw->flStyle));
        setWordWrap((pw->flStyle & DT_WORDBREAK) != 0);
        UpdateText();
    }
    QWidget *Widget() override { return this; }

    // A static text marks a mnemonic only with DT_MNEMONIC; otherwise "~" is a character.
    bool WantsBuddy() const { return (pw_->flStyle & DT_MNEMONIC) && HasMnemonic(DecodeText(pw_->text)); }
    void SetBuddy(QWidget *w) {
        if (buddy() != w)
            setBuddy(w);
        UpdateText();
    }

    void Changed(char what) override {
        if (what == 't') {
            UpdateText();
            if (auto *f = dynamic_cast<FrameWidget *>(window()))
                f->UpdateBuddies();
            return;
        }
        ViewBase::Changed(what);
    }

    void Place() override {
        // A line of text is never cut by a rectangle lower than the font.
        setGeometry(GrowToHeight(ControlRect(), fontMetrics().height(), AlignmentOf(pw_->flStyle)));
    }

  private:
    void UpdateText() {
        QString s = DecodeText(pw_->text);
        // Qt reads "&" as a mnemonic only while the label has a buddy.
        if (!(pw_->flStyle & DT_MNEMONIC))
            setText(s);
        else
            setText(buddy() && HasMnemonic(s) ? QtMnemonicText(s) : PlainMnemonicText(s));
    }
};

void FrameWidget::UpdateBuddies() {
    std::vector<HWND> kids = pw_->children;
    for (size_t i = 0; i < kids.size(); i++) {
        auto *pLabel = dynamic_cast<LabelWidget *>(ViewOf(kids[i]));
        if (!pLabel)
            continue;
        QWidget *pBuddy = nullptr;
        // The mnemonic of a text goes to the next control that takes the focus.
        if (pLabel->WantsBuddy()) {
            for (size_t j = i + 1; j < kids.size() && !pBuddy; j++)
                if (ViewBase *v = ViewOf(kids[j]); v && (v->Widget()->focusPolicy() & Qt::TabFocus))
                    pBuddy = v->Widget();
        }
        pLabel->SetBuddy(pBuddy);
    }
}

// Filled and framed rectangles (rules) of the static styles.
class RectWidget : public QWidget, public ViewBase {
  public:
    RectWidget(core::Window *pw, QWidget *pParent) : QWidget(pParent), ViewBase(pw) {}
    QWidget *Widget() override { return this; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QRect rc = rect();
        switch (StaticType(pw_.get())) {
        case SS_FGNDRECT:
            p.fillRect(rc, palette().windowText());
            break;
        case SS_BKGNDRECT:
            p.fillRect(rc, palette().window());
            break;
        case SS_HALFTONERECT:
            p.fillRect(rc, palette().mid());
            break;
        case SS_FGNDFRAME:
            p.setPen(palette().windowText().color());
            p.drawRect(rc.adjusted(0, 0, -1, -1));
            break;
        case SS_BKGNDFRAME:
            p.setPen(palette().window().color());
            p.drawRect(rc.adjusted(0, 0, -1, -1));
            break;
        case SS_HALFTONEFRAME:
            p.setPen(palette().mid().color());
            p.drawRect(rc.adjusted(0, 0, -1, -1));
            break;
        default:
            break;
        }
    }
};

class GroupWidget : public QGroupBox, public ViewBase {
  public:
    GroupWidget(core::Window *pw, QWidget *pParent) : QGroupBox(pParent), ViewBase(pw) {
        setTitle(QtMnemonicText(DecodeText(pw->text)));
    }
    QWidget *Widget() override { return this; }
    void Changed(char what) override {
        if (what == 't')
            setTitle(QtMnemonicText(DecodeText(pw_->text)));
        else
            ViewBase::Changed(what);
    }
};

class IconWidget : public QWidget, public ViewBase {
  public:
    IconWidget(core::Window *pw, QWidget *pParent) : QWidget(pParent), ViewBase(pw) {}
    QWidget *Widget() override { return this; }
    void Changed(char what) override {
        ViewBase::Changed(what);
        if (what == 'i')
            update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QImage img = PointerImage(pw_->hptrIcon);
        if (img.isNull())
            return;
        // At the system icon size the core gave the static, scaled from the
        // resource's bitmap.
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), img);
    }
};

/* ---- Buttons ------------------------------------------------------------ */

// A push button, check box or radio button whose check state is only ever
// the core's: a click goes to the core, which ticks and notifies.
template <class Base> class ButtonWidget : public Base, public ViewBase {
  public:
    ButtonWidget(core::Window *pw, QWidget *pParent) : Base(pParent), ViewBase(pw) {
        this->setText(QtMnemonicText(DecodeText(pw->text)));
        if constexpr (std::is_same_v<Base, QPushButton>) {
            this->setAutoDefault(false);
            this->setDefault((pw->flStyle & BS_DEFAULT) != 0);
        } else {
            this->setCheckable(true);
            if constexpr (std::is_same_v<Base, QRadioButton>)
                this->setAutoExclusive(false);
            if constexpr (std::is_same_v<Base, QCheckBox>) {
                ULONG type = pw->flStyle & BS_PRIMARYSTYLES;
                this->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            }
            MirrorCheck();
        }
        QObject::connect(this, &QAbstractButton::clicked, this, [this] {
            if (fAlive_)
                core::ClickButton(hwnd_);
        });
    }
    QWidget *Widget() override { return this; }

    void Changed(char what) override {
        switch (what) {
        case 't':
            this->setText(QtMnemonicText(DecodeText(pw_->text)));
            break;
        case 'c':
            MirrorCheck();
            break;
        case 'e':
            if constexpr (std::is_same_v<Base, QPushButton>)
                this->setDefault((pw_->flStyle & BS_DEFAULT) != 0);
            ViewBase::Changed(what);
            break;
        default:
            ViewBase::Changed(what);
            break;
        }
    }

    void Place() override {
        QRect rc = ControlRect();
        if constexpr (!std::is_same_v<Base, QPushButton>)
            rc = GrowToHeight(rc, this->minimumSizeHint().height(), Qt::AlignVCenter);
        this->setGeometry(rc);
    }

  protected:
    // Qt does not toggle the button: the core's usCheck is the state.
    void nextCheckState() override {}

  private:
    void MirrorCheck() {
        if constexpr (std::is_same_v<Base, QCheckBox>) {
            Qt::CheckState cs = pw_->usCheck == 0   ? Qt::Unchecked
                                : pw_->usCheck == 2 ? Qt::PartiallyChecked
                                                    : Qt::Checked;
            this->setCheckState(cs);
        } else if constexpr (!std::is_same_v<Base, QPushButton>) {
            this->setChecked(pw_->usCheck != 0);
        }
    }
};

/* ---- Entry field -------------------------------------------------------- */

class EntryWidget : public QLineEdit, public ViewBase {
  public:
    EntryWidget(core::Window *pw, QWidget *pParent) : QLineEdit(pParent), ViewBase(pw) {
        setFrame((pw->flStyle & ES_MARGIN) != 0);
        setReadOnly((pw->flStyle & ES_READONLY) != 0);
        if (pw->flStyle & ES_UNREADABLE)
            setEchoMode(QLineEdit::Password);
        setAlignment((pw->flStyle & ES_CENTER)  ? Qt::AlignHCenter
                     : (pw->flStyle & ES_RIGHT) ? Qt::AlignRight
                                                : Qt::AlignLeft);
        Refresh();
        QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString &s) { Edited(s); });
        QObject::connect(this, &QLineEdit::selectionChanged, this, [this] { SelectionToCore(); });
        QObject::connect(this, &QLineEdit::cursorPositionChanged, this, [this] { SelectionToCore(); });
    }
    QWidget *Widget() override { return this; }

    void Changed(char what) override {
        if (what == 't')
            Refresh();
        else if (what == 's')
            SelectionFromCore();
        else
            ViewBase::Changed(what);
    }

    void Place() override {
        QRect rc = ControlRect();
        // The old entry field drew its margin outside its rectangle.
        if (pw_->flStyle & ES_MARGIN)
            rc.adjust(-3, 0, 3, 0);
        setGeometry(GrowToHeight(rc, minimumSizeHint().height(), Qt::AlignVCenter));
    }

  private:
    void Refresh() {
        // Setting the limit sets the text again, which assistive
        // technologies hear as the whole text removed and put back.
        int cchLimit = std::max<int>(pw_->cchTextLimit, 0);
        if (maxLength() != cchLimit)
            setMaxLength(cchLimit);
        QString s = DecodeText(pw_->text);
        if (text() != s) {
            int iCursor = cursorPosition();
            setText(s);
            if (fEditing_)
                setCursorPosition(std::min<int>(iCursor, (int)s.size()));
        }
    }

    void Edited(const QString &s) {
        if (!fAlive_)
            return;
        // The limit counts bytes: whole characters are dropped from the end
        // until the text fits.
        QString t = s;
        size_t cbMax = (size_t)std::max<int>(pw_->cchTextLimit, 0);
        std::string bytes = EncodeText(t);
        while (bytes.size() > cbMax && !t.isEmpty()) {
            t.chop(t.size() >= 2 && t.back().isLowSurrogate() ? 2 : 1);
            bytes = EncodeText(t);
        }
        fEditing_ = true;
        core::SetEntryText(hwnd_, bytes);
        fEditing_ = false;
        if (fAlive_)
            Refresh();
        SelectionToCore();
    }

    // The byte offset in the core's text of a position in the shown text.
    SHORT BytesBefore(int ich) const { return (SHORT)EncodeText(text().left(ich)).size(); }

    // Shows the core's selection, the cursor at its ichMax end.
    void SelectionFromCore() {
        if (fSyncing_)
            return; // the user's own selection coming back
        QString s = text();
        int ichMin = 0, ichMax = 0;
        // Byte offsets back to characters: the first whose bytes reach them.
        for (int i = 0; i <= (int)s.size(); i++) {
            SHORT cb = BytesBefore(i);
            if (cb <= pw_->ichMinSel)
                ichMin = i;
            if (cb <= pw_->ichMaxSel)
                ichMax = i;
        }
        fSyncing_ = true;
        if (ichMin == ichMax)
            setCursorPosition(ichMax);
        else
            setSelection(ichMin, ichMax - ichMin);
        fSyncing_ = false;
    }

    // What the user selected goes to the core (EM_QUERYSEL).
    void SelectionToCore() {
        if (!fAlive_ || fSyncing_)
            return;
        int ichCursor = cursorPosition();
        int ichAnchor = hasSelectedText()
                            ? (selectionStart() == ichCursor ? selectionEnd() : selectionStart())
                            : ichCursor;
        fSyncing_ = true;
        core::SetEntrySelection(hwnd_, BytesBefore(ichAnchor), BytesBefore(ichCursor));
        fSyncing_ = false;
    }

    bool fEditing_ = false;
    bool fSyncing_ = false;
};

} // namespace

USHORT ShowPopupMenu(core::Window *pwMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
    QWidget *pParent = TopWidgetOf(pwMenu->hwndOwner);
    QPointer<QWidget> guard(pParent);
    QMenu menu(pParent);
    QAction *paFirst = nullptr;
    for (const core::MenuItemData &it : pwMenu->menu->items) {
        QAction *pa = AddMenuItem(menu, it);
        if (!pa->isSeparator() && pa->isEnabled() && (!paFirst || it.mi.id == idItem))
            paFirst = pa;
    }
    // From the keyboard, an item is highlighted from the start.
    if ((fs & PU_KEYBOARD) && paFirst)
        QTimer::singleShot(0, &menu, [&menu, paFirst] { menu.setActiveAction(paFirst); });
    QAction *paChosen = menu.exec(GlobalFromCorePoint(x, y));
    if (!paChosen || (pParent && !guard))
        return 0;
    return (USHORT)paChosen->data().toUInt();
}

/* ---- Creating and destroying views -------------------------------------- */

void CreateView(core::Window *pw) {
    if (!core::Find(pw->hwnd))
        return;
    if (pw->kind == Kind::Frame) {
        QWidget *pOwner =
            pw->hwndOwner && pw->hwndOwner != HWND_DESKTOP ? TopWidgetOf(pw->hwndOwner) : nullptr;
        new FrameWidget(pw, pOwner);
        return;
    }
    if (pw->kind != Kind::Static && pw->kind != Kind::Button && pw->kind != Kind::Entry &&
        pw->kind != Kind::ListBox)
        return;
    ViewBase *pvParent = ViewOf(pw->hwndParent);
    if (!pvParent)
        return;
    QWidget *pParent = pvParent->Widget();
    ViewBase *v = nullptr;
    bool fFocusable = true;
    switch (pw->kind) {
    case Kind::Static:
        fFocusable = false;
        switch (StaticType(pw)) {
        case SS_TEXT:
            v = new LabelWidget(pw, pParent);
            break;
        case SS_GROUPBOX:
            v = new GroupWidget(pw, pParent);
            break;
        case SS_ICON:
        case SS_SYSICON:
            v = new IconWidget(pw, pParent);
            break;
        default:
            v = new RectWidget(pw, pParent);
            break;
        }
        break;
    case Kind::Button:
        switch (pw->flStyle & BS_PRIMARYSTYLES) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            v = new ButtonWidget<QCheckBox>(pw, pParent);
            break;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            v = new ButtonWidget<QRadioButton>(pw, pParent);
            break;
        default:
            v = new ButtonWidget<QPushButton>(pw, pParent);
            break;
        }
        break;
    case Kind::Entry:
        v = new EntryWidget(pw, pParent);
        break;
    case Kind::ListBox:
        v = CreateListView(pw, pParent);
        break;
    default:
        return;
    }
    QWidget *w = v->Widget();
    if (!pw->presFont.empty())
        w->setFont(FontFromPresParam(pw->presFont));
    if (!pw->accName.empty())
        w->setAccessibleName(DecodeText(pw->accName));
    // The tab order is the creation order of the WS_TABSTOP controls, which
    // is also the order Qt's focus chain keeps.
    w->setFocusPolicy(!fFocusable                  ? Qt::NoFocus
                      : (pw->flStyle & WS_TABSTOP) ? Qt::StrongFocus
                                                   : Qt::ClickFocus);
    if (auto *pFrame = dynamic_cast<FrameWidget *>(w->window()))
        w->installEventFilter(pFrame);
    w->setEnabled(pw->fEnabled);
    v->Place();
    w->setVisible(pw->fVisible);
}

void DestroyView(core::Window *pw) {
    if (ViewBase *v = ViewOf(pw))
        v->Detach();
}

} // namespace plat::qt
