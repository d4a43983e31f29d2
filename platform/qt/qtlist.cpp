// List boxes on Qt: a scrolling view over the core's item storage that
// paints only the rows in sight, with owner drawing through WM_DRAWITEM and
// inserts shown in batches. Every item has the same height, so no cost
// grows with the number of items: a list of millions scrolls as one of ten.
#include "qtinternal.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <climits>

namespace plat::qt {
namespace {

// How often inserted items are shown at most: 25 times a second.
constexpr int kFlushMs = 40;

class ListWidget : public QAbstractScrollArea, public ViewBase {
  public:
    ListWidget(core::Window *pw, QWidget *pParent) : QAbstractScrollArea(pParent), ViewBase(pw) {
        if (!pw->presFont.empty())
            setFont(FontFromPresParam(pw->presFont));
        // The old list's horizontal scroll bar was always there: the rows in
        // sight do not change with the width of the lines.
        setHorizontalScrollBarPolicy((pw->flStyle & LS_HORZSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setBackgroundRole(QPalette::Base);
        viewport()->setAutoFillBackground(true);
        cKnown_ = cShown_ = SyncedCount();
        cyShown_ = pw->list->cyItem;
        cxShown_ = pw->list->cxExtent;
        flushTimer_.setSingleShot(true);
        flushTimer_.setInterval(kFlushMs);
        QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { Flush(); });
        UpdateScrollBars();
        ReportMetrics();
        InstallListAccessibility();
    }

    QWidget *Widget() override { return this; }

    bool Multiple() const { return (pw_->flStyle & LS_MULTIPLESEL) != 0; }
    bool OwnerDraw() const { return (pw_->flStyle & LS_OWNERDRAW) != 0; }
    long ShownCount() const { return cShown_; }
    // The row at a point of the viewport; -1 where there is none.
    long RowAt(int y) const {
        if (y < 0)
            return -1;
        long i = Top() + y / std::max(1, ItemHeight());
        return i < cShown_ ? i : -1;
    }

    // The rectangle of item i in the viewport; empty when out of sight.
    QRect ItemRect(long i) const {
        if (i < 0 || i >= cShown_)
            return QRect();
        int cy = ItemHeight();
        long iRow = i - Top();
        if (iRow < 0 || iRow > RowsInSight())
            return QRect();
        int xOff = horizontalScrollBar()->value();
        return QRect(-xOff, (int)iRow * cy, std::max(ContentWidth(), viewport()->width() + xOff), cy);
    }

    void ListChanged(core::ListNotice what, long index) override {
        AccessibleListChanged(this, what, index);
        switch (what) {
        case core::ListNotice::Inserted:
            // Every notice is one more item. Appends are shown in batches (a
            // search adds thousands a second); an item put between others
            // moves those after it, so it is shown at once.
            cKnown_++;
            if (index == cKnown_ - 1) {
                if (!flushTimer_.isActive())
                    flushTimer_.start();
            } else {
                Flush();
                viewport()->update();
            }
            break;
        case core::ListNotice::DeletedAll:
            // Workers may have appended again already: those come as notices.
            flushTimer_.stop();
            cKnown_ = cShown_ = 0;
            // Back to the top and the left edge: a new search's lines are
            // shown from their first character.
            verticalScrollBar()->setValue(0);
            horizontalScrollBar()->setValue(0);
            Flush();
            viewport()->update();
            break;
        case core::ListNotice::ItemChanged:
            // One item removed (one fewer measured and shown) or changed.
            cKnown_ = std::min(cKnown_, SyncedCount());
            cShown_ = std::min(cShown_, cKnown_);
            Flush();
            viewport()->update();
            break;
        case core::ListNotice::Selection:
        case core::ListNotice::Cursor:
            viewport()->update();
            break;
        case core::ListNotice::Top:
            Flush();
            verticalScrollBar()->setValue((int)std::min<long>(index, INT_MAX));
            break;
        default:
            break;
        }
    }

    void Detach() override {
        flushTimer_.stop();
        ViewBase::Detach();
    }

    // The list's coordinates are those of its rows: its top edge is the
    // top of the first row in sight.
    POINTL CorePoint(const QPoint &posGlobal) const override {
        QPoint pos = viewport()->mapFromGlobal(posGlobal);
        return POINTL{pos.x(), pw_->cy - 1 - pos.y()};
    }

  protected:
    void paintEvent(QPaintEvent *e) override {
        QPainter p(viewport());
        long iTop = Top();
        long iEnd = std::min(cShown_, iTop + RowsInSight() + 1);
        for (long i = iTop; i < iEnd; i++) {
            QRect rc = ItemRect(i);
            if (rc.intersects(e->rect()))
                PaintItem(&p, i, rc);
        }
    }

    void resizeEvent(QResizeEvent *e) override {
        QAbstractScrollArea::resizeEvent(e);
        UpdateScrollBars();
    }

    void scrollContentsBy(int, int) override {
        if (fAlive_)
            pw_->list->iTop = Top();
        viewport()->update();
    }

    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton || !fAlive_) {
            QAbstractScrollArea::mousePressEvent(e);
            return;
        }
        long i = RowAt(e->position().toPoint().y());
        iPressed_ = i;
        ptPressed_ = e->position().toPoint();
        if (i < 0)
            return;
        core::MoveListCursor(hwnd_, i);
        if (Multiple())
            core::ToggleListSelection(hwnd_, i, !IsSelected(i));
        else if (!IsSelected(i))
            core::ToggleListSelection(hwnd_, i, true);
    }

    // Button 1 held down and moved far enough from a row: the owner may
    // drag the row out (WM_BEGINDRAG).
    void mouseMoveEvent(QMouseEvent *e) override {
        if (!(e->buttons() & Qt::LeftButton) || iPressed_ < 0 || !fAlive_ || !pw_->hwndOwner ||
            (e->position().toPoint() - ptPressed_).manhattanLength() < QApplication::startDragDistance()) {
            QAbstractScrollArea::mouseMoveEvent(e);
            return;
        }
        long i = iPressed_;
        iPressed_ = -1;
        WinSendMsg(pw_->hwndOwner, WM_BEGINDRAG, MPFROM2SHORT(pw_->id, 0), MPFROMLONG(i));
    }

    void mouseReleaseEvent(QMouseEvent *e) override {
        iPressed_ = -1;
        QAbstractScrollArea::mouseReleaseEvent(e);
    }

    // A row's tip, from its owner, while the pointer rests on it.
    bool viewportEvent(QEvent *e) override {
        if (e->type() != QEvent::ToolTip)
            return QAbstractScrollArea::viewportEvent(e);
        auto *pHelp = static_cast<QHelpEvent *>(e);
        long i = RowAt(pHelp->pos().y());
        QString tip;
        if (i >= 0 && fAlive_ && QueryItemTip(pw_.get(), i, tip))
            QToolTip::showText(pHelp->globalPos(), tip, viewport(), ItemRect(i));
        else
            QToolTip::hideText();
        return true;
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && fAlive_ && RowAt(e->position().toPoint().y()) >= 0 &&
            pw_->hwndOwner)
            WinSendMsg(pw_->hwndOwner, WM_CONTROL, MPFROM2SHORT(pw_->id, LN_ENTER), MPFROMHWND(hwnd_));
    }

    void keyPressEvent(QKeyEvent *e) override {
        if (PassCtrlKey(e))
            return;
        if (!fAlive_ || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !CursorKey(e->key()))
            QAbstractScrollArea::keyPressEvent(e);
    }

    void focusInEvent(QFocusEvent *e) override {
        QAbstractScrollArea::focusInEvent(e);
        viewport()->update();
        if (fAlive_)
            AccessibleListChanged(this, core::ListNotice::Cursor, Cursor());
    }

    void focusOutEvent(QFocusEvent *e) override {
        QAbstractScrollArea::focusOutEvent(e);
        viewport()->update();
    }

  private:
    // The keys that move the cursor, and Space, which selects or deselects
    // the cursored item of a multiple-selection list; false for the others.
    bool CursorKey(int key) {
        long cPage = std::max(1L, RowsInSight());
        long iCursor = Cursor();
        long i = iCursor;
        switch (key) {
        case Qt::Key_Up:
            i--;
            break;
        case Qt::Key_Down:
            i++;
            break;
        case Qt::Key_PageUp:
            i -= cPage;
            break;
        case Qt::Key_PageDown:
            i += cPage;
            break;
        case Qt::Key_Home:
            i = 0;
            break;
        case Qt::Key_End:
            i = cShown_ - 1;
            break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(key == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                                     : QAbstractSlider::SliderSingleStepAdd);
            return true;
        case Qt::Key_Space:
            if (Multiple() && iCursor >= 0 && iCursor < cShown_)
                core::ToggleListSelection(hwnd_, iCursor, !IsSelected(iCursor));
            return true;
        default:
            return false;
        }
        if (cShown_ == 0)
            return true;
        MoveCursor(std::clamp(i, 0L, cShown_ - 1));
        // A single-selection list selects the item the cursor moves to.
        long iNow = Cursor();
        if (!Multiple() && iNow >= 0 && !IsSelected(iNow))
            core::ToggleListSelection(hwnd_, iNow, true);
        return true;
    }

    // The core's cursor (LIT_NONE in an empty list).
    long Cursor() const { return core::ListCursor(pw_.get()); }

    // Tells the core how high a plain row is and what surrounds the rows:
    // it makes the list as high as a whole number of rows.
    void ReportMetrics() {
        int cyChrome = 2 * frameWidth();
        if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
            cyChrome += horizontalScrollBar()->sizeHint().height() +
                        style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarSpacing, nullptr, this);
        core::SetListMetrics(hwnd_, fontMetrics().height() + 2, cyChrome);
    }

    // A control key with a letter, which the list does not use, goes to the
    // core as WM_CHAR (and on to the owner); true when someone used it.
    bool PassCtrlKey(QKeyEvent *e) {
        Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        int key = e->key();
        if (!fAlive_ || !(mods & Qt::ControlModifier) || key < Qt::Key_A || key > Qt::Key_Z)
            return false;
        USHORT fs = KC_CHAR | KC_CTRL;
        if (mods & Qt::ShiftModifier)
            fs |= KC_SHIFT;
        if (mods & Qt::AltModifier)
            fs |= KC_ALT;
        USHORT ch = (USHORT)((mods & Qt::ShiftModifier) ? 'A' + (key - Qt::Key_A) : 'a' + (key - Qt::Key_A));
        if (!core::KeyChar(hwnd_, fs, ch))
            return false;
        e->accept();
        return true;
    }

    // Items the list's thread has measured and announced.
    long SyncedCount() const {
        std::lock_guard<std::mutex> lk(pw_->list->m);
        return pw_->list->cSynced;
    }

    bool IsSelected(long i) const { return ListItemSelected(pw_.get(), i); }

    QString ItemText(long i) const {
        core::ListState &ls = *pw_->list;
        std::lock_guard<std::mutex> lk(ls.m);
        if (i < 0 || i >= ls.items.Count())
            return QString();
        return DecodeText(ls.items.Text(i));
    }

    // Every item's height: the owner's answer to WM_MEASUREITEM for an
    // owner-drawn list, a line of the list's font otherwise.
    int ItemHeight() const {
        if (OwnerDraw() && cyShown_ > 0)
            return (int)cyShown_;
        return fontMetrics().height() + 2;
    }

    // What the list scrolls over sideways: the measured extent.
    int ContentWidth() const { return OwnerDraw() ? (int)std::max<LONG>(cxShown_, 0) : cxPlain_; }

    long RowsInSight() const { return std::max(1, viewport()->height() / std::max(1, ItemHeight())); }
    long Top() const { return verticalScrollBar()->value(); }

    void UpdateScrollBars() {
        long cInSight = RowsInSight();
        QScrollBar *pv = verticalScrollBar();
        pv->setRange(0, (int)std::min<long>(std::max(0L, cShown_ - cInSight), INT_MAX));
        pv->setPageStep((int)cInSight);
        pv->setSingleStep(1);
        QScrollBar *ph = horizontalScrollBar();
        ph->setRange(0, std::max(0, ContentWidth() - viewport()->width()));
        ph->setPageStep(std::max(1, viewport()->width()));
        ph->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
    }

    // Shows what the core reported since the last time.
    void Flush() {
        if (!fAlive_)
            return;
        long iFirstNew = cShown_;
        bool fResized = false;
        if (OwnerDraw()) {
            LONG cy = pw_->list->cyItem, cx = pw_->list->cxExtent;
            fResized = cy != cyShown_ || cx != cxShown_;
            cyShown_ = cy;
            cxShown_ = cx;
        } else if (pw_->flStyle & LS_HORZSCROLL) {
            // A plain list scrolls over its widest text.
            QFontMetrics fm = fontMetrics();
            for (long i = iFirstNew; i < cKnown_; i++)
                cxPlain_ = std::max(cxPlain_, fm.horizontalAdvance(ItemText(i)) + 4);
        }
        cShown_ = cKnown_;
        UpdateScrollBars();
        if (cShown_ > iFirstNew)
            AccessibleRowsShown(this, iFirstNew, cShown_);
        long iTop = Top();
        // Rows added out of sight cost no painting; the scroll bar shows them.
        if (fResized || iFirstNew <= iTop + RowsInSight())
            viewport()->update();
    }

    // Moves the cursor and scrolls it into sight.
    void MoveCursor(long i) {
        core::MoveListCursor(hwnd_, i);
        long iTop = Top(), cInSight = RowsInSight();
        if (i < iTop)
            verticalScrollBar()->setValue((int)std::min<long>(i, INT_MAX));
        else if (i >= iTop + cInSight)
            verticalScrollBar()->setValue((int)std::min<long>(i - cInSight + 1, INT_MAX));
        viewport()->update();
    }

    // The dotted frame of the cursored item in the list with the focus,
    // drawn inverting, so that it shows on any colours of the item.
    void PaintFocusFrame(QPainter *p, const QRect &rc) {
        QRect rcFrame(0, rc.top(), viewport()->width(), rc.height());
        p->save();
        p->setCompositionMode(QPainter::CompositionMode_Difference);
        QPen pen(Qt::white, 1, Qt::CustomDashLine);
        pen.setDashPattern({1, 1});
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawRect(rcFrame.adjusted(0, 0, -1, -1));
        p->restore();
    }

    void PaintItem(QPainter *p, long i, const QRect &rc) {
        bool fSelected = IsSelected(i);
        bool fCursor = hasFocus() && i == Cursor();
        if (!OwnerDraw() || !PaintOwnerItem(p, i, rc, fSelected)) {
            // As a plain list draws its items, in the style's colours.
            QStyleOptionViewItem opt;
            opt.initFrom(this);
            opt.rect = rc;
            opt.text = ItemText(i);
            opt.features = QStyleOptionViewItem::HasDisplay;
            opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            opt.textElideMode = Qt::ElideNone;
            opt.font = font();
            opt.fontMetrics = fontMetrics();
            opt.viewItemPosition = QStyleOptionViewItem::OnlyOne;
            opt.showDecorationSelected = true; // the whole row, as the old lists did
            opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
            if (fSelected)
                opt.state |= QStyle::State_Selected;
            style()->drawControl(QStyle::CE_ItemViewItem, &opt, p, this);
        }
        if (fCursor)
            PaintFocusFrame(p, rc);
    }

    // Has the owner paint item i with WM_DRAWITEM; false when it did not.
    bool PaintOwnerItem(QPainter *p, long i, const QRect &rc, bool fSelected) {
        int cx = rc.width(), cy = rc.height();
        p->save();
        p->setClipRect(rc, Qt::IntersectClip);
        p->translate(rc.topLeft());
        HPS hps = CreatePaintPS(p, cy, font());
        OWNERITEM oi{};
        oi.hwnd = hwnd_;
        oi.hps = hps;
        // Drawn from the plain state: a selected item the owner leaves to the
        // list is highlighted afterwards.
        oi.fsState = fSelected ? 1 : 0;
        oi.fsStateOld = 0;
        oi.rclItem = RECTL{0, 0, cx, cy};
        oi.idItem = i;
        MRESULT mr = fAlive_ && pw_->hwndOwner
                         ? WinSendMsg(pw_->hwndOwner, WM_DRAWITEM, MPFROMSHORT(pw_->id), &oi)
                         : nullptr;
        DestroyPaintPS(hps);
        if (mr && oi.fsState != oi.fsStateOld) {
            p->setCompositionMode(QPainter::CompositionMode_Difference);
            p->fillRect(QRect(0, 0, cx, cy), Qt::white);
        }
        p->restore();
        return mr != nullptr;
    }

    QTimer flushTimer_;
    long cKnown_ = 0;  // items the core reported
    long cShown_ = 0;  // items the view shows
    LONG cyShown_ = 0; // item height and extent as shown
    LONG cxShown_ = 0;
    int cxPlain_ = 0;    // widest text of a plain list that scrolls sideways
    long iPressed_ = -1; // the row button 1 went down on, until it is dragged
    QPoint ptPressed_;
};

} // namespace

bool ListItemSelected(core::Window *pw, long i) {
    core::ListState &ls = *pw->list;
    std::lock_guard<std::mutex> lk(ls.m);
    if (pw->flStyle & LS_MULTIPLESEL)
        return i >= 0 && (size_t)i < ls.selected.size() && ls.selected[(size_t)i];
    return ls.iSelected == i;
}

bool QueryItemTip(core::Window *pw, long i, QString &tip) {
    tip.clear();
    if (!pw->hwndOwner || i < 0)
        return false;
    ITEMTIP it{};
    it.hwnd = pw->hwnd;
    it.iItem = i;
    if (!WinSendMsg(pw->hwndOwner, WM_QUERYITEMTIP, MPFROMSHORT(pw->id), &it))
        return false;
    it.szTip[CCHMAXITEMTIP - 1] = 0;
    tip = QString::fromUtf8(it.szTip);
    return !tip.isEmpty();
}

ViewBase *CreateListView(core::Window *pw, QWidget *pParent) {
    return new ListWidget(pw, pParent);
}

QRect ListItemRect(HWND hwndList, long i) {
    auto *pList = dynamic_cast<ListWidget *>(ViewOf(hwndList));
    return pList ? pList->ItemRect(i) : QRect();
}

long ListShownCount(HWND hwndList) {
    auto *pList = dynamic_cast<ListWidget *>(ViewOf(hwndList));
    return pList ? pList->ShownCount() : -1;
}

long ListRowAt(HWND hwndList, QPoint ptViewport) {
    auto *pList = dynamic_cast<ListWidget *>(ViewOf(hwndList));
    if (!pList || !pList->viewport()->rect().contains(ptViewport))
        return -1;
    return pList->RowAt(ptViewport.y());
}

} // namespace plat::qt
