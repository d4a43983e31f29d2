// The Qt views of the core's windows: what every view does, and the
// factory that makes each window's view (the frame in qtframe.cpp, the
// controls in qtcontrols.cpp, lists in qtlist.cpp) and gives it the
// core's font, focus policy and state.
#include "qtinternal.h"

#include <QWidget>

#include <algorithm>

namespace plat::qt {

using core::Kind;
using core::ListNotice;
using core::WindowNotice;

/* ---- The common part of every view ------------------------------------ */

ViewBase::ViewBase(core::Window *pw) : hwnd_(pw->hwnd), pw_(core::Find(pw->hwnd)) {
    pw->pView = this;
}

ViewBase::~ViewBase() {
    if (pw_ && pw_->pView == this)
        pw_->pView = nullptr;
}

void ViewBase::Changed(WindowNotice what) {
    if (what == WindowNotice::AccessibleName) {
        Widget()->setAccessibleName(DecodeText(pw_->accName));
        return;
    }
    QWidget *w = Widget();
    switch (what) {
    case WindowNotice::Enabled:
        w->setEnabled(pw_->fEnabled);
        break;
    case WindowNotice::Visible:
        w->setVisible(pw_->fVisible);
        break;
    case WindowNotice::Geometry:
    case WindowNotice::Icon:
        Place();
        break;
    case WindowNotice::Focus:
        if (!w->hasFocus())
            w->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
}

void ViewBase::ListChanged(ListNotice, long) {}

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

ViewBase *FrameViewOf(QWidget *w) {
    auto *v = dynamic_cast<ViewBase *>(w->window());
    return v && v->Win()->kind == Kind::Frame ? v : nullptr;
}

/* ---- Creating and destroying views -------------------------------------- */

void CreateView(core::Window *pw) {
    if (!core::Find(pw->hwnd))
        return;
    if (pw->kind == Kind::Frame) {
        QWidget *pOwner =
            pw->hwndOwner && pw->hwndOwner != HWND_DESKTOP ? TopWidgetOf(pw->hwndOwner) : nullptr;
        CreateFrameView(pw, pOwner);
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
        v = CreateStaticView(pw, pParent);
        break;
    case Kind::Button:
        v = CreateButtonView(pw, pParent);
        break;
    case Kind::Entry:
        v = CreateEntryView(pw, pParent);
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
    if (ViewBase *pvFrame = FrameViewOf(w))
        w->installEventFilter(pvFrame->Widget());
    w->setEnabled(pw->fEnabled);
    v->Place();
    w->setVisible(pw->fVisible);
}

void DestroyView(core::Window *pw) {
    if (ViewBase *v = ViewOf(pw))
        v->Detach();
}

} // namespace plat::qt
