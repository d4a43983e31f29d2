// The Qt widget that shows a core frame: its placement and decorations,
// its system menu and pop-up menus, and the keys of a dialog (Enter,
// Escape, the menu keys, the arrows within a group), turned into the
// core's input functions.
#include "qtinternal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace plat::qt {

using core::Kind;
using core::WindowNotice;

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

    void Changed(WindowNotice what) override {
        switch (what) {
        case WindowNotice::Text:
            setWindowTitle(DecodeText(pw_->text));
            break;
        case WindowNotice::Visible:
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
        case WindowNotice::Geometry:
            Place();
            break;
        case WindowNotice::Icon: {
            QImage img = PointerImage(pw_->hptrIcon);
            setWindowIcon(img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
            break;
        }
        case WindowNotice::Minimized:
            MirrorMinimized();
            break;
        case WindowNotice::MoveBegins:
            // The window manager moves it with the pointer.
            if (QWindow *pWindow = windowHandle())
                pWindow->startSystemMove();
            break;
        case WindowNotice::Focus:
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
        UpdateLabelBuddies(pw_.get());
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

    // The arrows move the focus within hwndFrom's group as the core says.
    // Qt's focus goes first, as a Tab's does (a focus frame is drawn); the
    // filter then tells the core.
    static void MoveInGroup(HWND hwndFrom, bool fForward) {
        core::MoveGroupFocus(hwndFrom, fForward, [](HWND hwnd) {
            if (ViewBase *v = ViewOf(hwnd))
                v->Widget()->setFocus(Qt::TabFocusReason);
        });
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

ViewBase *CreateFrameView(core::Window *pw, QWidget *pOwner) {
    return new FrameWidget(pw, pOwner);
}

} // namespace plat::qt
