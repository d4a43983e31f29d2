// List boxes to assistive technologies: a list is a one-column table whose
// cells are its rows, with their texts as shown, the selection and the
// cursor. Rows are made on demand: a list of millions costs only the rows
// asked for.
#include "qtinternal.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>
#include <QRadioButton>

#include <climits>
#include <unordered_map>

namespace plat::qt {
namespace {

// What the accessible interfaces read of a list: all of it from the core
// and the list's view, on the GUI thread.
struct ListSource {
    // The guarded pointer turns null when Qt deletes the widget, while the shared one keeps the
    // core's window object in memory, so an interface still held by an assistive technology can
    // test both.
    QPointer<QAbstractScrollArea> pList;
    std::shared_ptr<core::Window> pw;

    bool Alive() const { return pList && pw && ViewOf(pw.get()); }
    // Qt counts rows in int, so the count stops at INT_MAX. A list that is gone has 0 rows, which
    // makes its cells invalid and closes the range checks below.
    int Rows() const { return Alive() ? (int)std::min<long>(ListShownCount(pw->hwnd), INT_MAX) : 0; }
    bool Multiple() const { return (pw->flStyle & LS_MULTIPLESEL) != 0; }
    bool Selected(long i) const { return ListItemSelected(pw.get(), i); }
    long SelectedItem() const {
        // The lock covers the read of iSelected; the caller gets a copy that may be out of date by
        // the time it is used, so selectedRows checks it against the row count.
        std::lock_guard<std::mutex> lk(pw->list->m);
        return pw->list->iSelected;
    }
    // Without the keyboard focus on the list no row counts as focused, whatever row the cursor is
    // on.
    bool Cursored(long i) const { return Alive() && pList->hasFocus() && core::ListCursor(pw.get()) == i; }
    QString Text(long i) const {
        // What the owner draws, asked without the list's lock: it reads the
        // item through the list.
        QString text;
        // When the owner declines the row or draws no text, the item's stored text below is the
        // answer.
        if ((pw->flStyle & LS_OWNERDRAW) && Alive() && OwnerDrawnRowText(pw.get(), i, text))
            return text;
        core::ListState &ls = *pw->list;
        std::lock_guard<std::mutex> lk(ls.m);
        // The index is checked under the same lock as the read, since an earlier row count says
        // nothing about the items now.
        if (i < 0 || i >= ls.items.Count())
            return QString();
        std::string item = ls.items.Text(i);
        return DecodeText(item.data(), item.size());
    }
    // Row i on the screen; empty when out of sight.
    QRect Rect(long i) const {
        // A row partly scrolled out gives its visible part: with a viewport 100 high, a row at y
        // 90 that is 20 high yields a rectangle 10 high.
        QRect rc = Alive() ? ListItemRect(pw->hwnd, i).intersected(pList->viewport()->rect()) : QRect();
        return rc.isEmpty() ? QRect() : QRect(pList->viewport()->mapToGlobal(rc.topLeft()), rc.size());
    }
};

// One row as a child, a table cell and something to press. It holds just a list source and a row
// number and works out its answers on each call, so a changed text or selection needs no update
// here. ListAccessible::Cell makes it and hands it to Qt's registry.
class ListCell : public QAccessibleInterface,
                 public QAccessibleTableCellInterface,
                 public QAccessibleActionInterface {
  public:
    ListCell(const ListSource &src, long i) : src_(src), i_(i) {}

    // A cell can outlive its row: when a list shrinks from 10 rows to 5, the cell of row 7 turns
    // invalid. Cell refuses negative rows, so the upper bound is enough.
    bool isValid() const override { return i_ < src_.Rows(); }
    // No QObject stands behind a row, so Qt cannot find the cell through one; it is registered by
    // id instead.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return src_.pList ? src_.pList->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override {
        // Qt keeps one interface per widget, so this is the same ListAccessible that made the
        // cell; indexOfChild relies on that when it compares pointers.
        return QAccessible::queryAccessibleInterface(src_.pList);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return QString();
        // The name is the row's text, the description its tip; other kinds of text stay empty.
        if (t == QAccessible::Name)
            return src_.Text(i_);
        QString tip;
        if (t == QAccessible::Description && src_.Alive() && QueryItemTip(src_.pw.get(), i_, tip))
            return tip;
        return QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return src_.Rect(i_); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            // Returned before the selection and the cursor are read, as the row number no longer
            // fits the list.
            st.invalid = true;
            return st;
        }
        st.selectable = true;
        st.selected = src_.Selected(i_);
        st.focusable = true;
        st.focused = src_.Cursored(i_);
        st.active = st.focused;
        // Rect is empty for a row scrolled out of the viewport, so sight is judged from the
        // current scroll position.
        st.offscreen = rect().isEmpty();
        st.invisible = st.offscreen;
        return st;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        // The result travels as void *, so the cast to the exact base must happen here: with
        // several bases, that part of the object lies at another address than the object itself.
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this)
                                                    : nullptr;
    }

    // The default action is what Enter and a double-click do on the row
    // (LN_ENTER to the owner, after the row is cursored and selected).
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        // An assistive technology may press a cell it has kept after the row or the whole list has
        // gone.
        if (name != pressAction() || !isValid() || !src_.Alive())
            return;
        HWND hwnd = src_.pw->hwnd;
        core::MoveListCursor(hwnd, i_);
        // A row already selected is left as it is, so pressing it sends no second selection
        // request.
        if (!src_.Selected(i_))
            core::ToggleListSelection(hwnd, i_, true);
        core::ListEnter(hwnd);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    bool isSelected() const override { return isValid() && src_.Selected(i_); }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    // The cast loses nothing, because Cell makes cells from int row numbers.
    int rowIndex() const override { return (int)i_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

  private:
    ListSource src_;
    long i_;
};

// The list as both a widget and a table. Child index, table row and core row are the same number,
// so the child and table calls all end in Cell. Overriding the child calls hides the viewport and
// scroll bars that QAccessibleWidget would report as children.
class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    // The core is asked for the window by its handle to get a shared pointer, since the raw one
    // would not keep it in memory.
    ListAccessible(QAbstractScrollArea *pList, core::Window *pw)
        : QAccessibleWidget(pList, QAccessible::List), src_{pList, core::Find(pw->hwnd)} {}
    // The cells are registered with Qt under their own ids and would stay in its registry after
    // the list's interface has gone.
    ~ListAccessible() override { ForgetCells(); }

    int childCount() const override { return src_.Rows(); }
    QAccessibleInterface *child(int i) const override { return Cell(i); }
    int indexOfChild(const QAccessibleInterface *p) const override {
        auto *pCell = p ? const_cast<QAccessibleInterface *>(p)->tableCellInterface() : nullptr;
        // A cell of another list has another table and gives -1, as does a cell whose row has
        // gone.
        return pCell && pCell->table() == this && p->isValid() ? pCell->rowIndex() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        if (!src_.Alive())
            return nullptr;
        QPoint pt = src_.pList->viewport()->mapFromGlobal(QPoint(x, y));
        // Clamped before the cast, since a larger row would wrap to a wrong one. Even INT_MAX
        // itself finds no cell, because Rows is at most INT_MAX and Cell wants a smaller index.
        return Cell((int)std::min<long>(ListRowAt(src_.pw->hwnd, pt), INT_MAX));
    }
    QAccessibleInterface *focusChild() const override {
        // A cursor outside the rows gives null through the range check in Cell.
        return src_.Alive() && src_.pList->hasFocus() ? Cell((int)core::ListCursor(src_.pw.get())) : nullptr;
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.multiSelectable = src_.pw && src_.Multiple();
        return st;
    }
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override {
        return column == 0 ? Cell(row) : nullptr;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface *> selectedCells() const override {
        QList<QAccessibleInterface *> cells;
        // This makes a cell for each selected row that has none yet, so a large selection costs
        // that many objects.
        for (int i : selectedRows())
            cells.append(Cell(i));
        return cells;
    }
    QString columnDescription(int) const override { return QString(); }
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return (int)selectedRows().size(); }
    int columnCount() const override { return 1; }
    int rowCount() const override { return src_.Rows(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> rows;
        int cRows = src_.Rows();
        // A single-selection list answers from one index; a multiple-selection list must be
        // scanned row by row, so the cost grows with its length, also for selectedRowCount.
        if (!src_.Multiple()) {
            long i = src_.SelectedItem();
            // Drops an index that is negative or past the rows shown.
            if (i >= 0 && i < cRows)
                rows.append((int)i);
            return rows;
        }
        for (int i = 0; i < cRows; i++)
            if (src_.Selected(i))
                rows.append(i);
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && row < src_.Rows() && src_.Selected(row); }
    // Selecting through an assistive technology is a click on the row.
    bool selectRow(int row) override { return ToggleRow(row, true); }
    // A single-selection list refuses to give up its selected row this way. The test of pw comes
    // first because Multiple reads through it.
    bool unselectRow(int row) override { return src_.pw && src_.Multiple() && ToggleRow(row, false); }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Qt calls this while it handles the table event that AccessibleListChanged sends, so a reset
    // drops the cells made for the old rows.
    void modelChange(QAccessibleTableModelChangeEvent *ev) override {
        // Rows come and go only all at once; appended rows change none.
        if (ev->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset)
            ForgetCells();
    }

  private:
    // Passes on the state wanted, not a flip of the current one. True means the row was in range,
    // not that the selection changed.
    bool ToggleRow(int row, bool fSelect) {
        // Also stops a list that is gone, whose row count is 0, before pw is used.
        if (row < 0 || row >= src_.Rows())
            return false;
        core::MoveListCursor(src_.pw->hwnd, row);
        core::ToggleListSelection(src_.pw->hwnd, row, fSelect);
        return true;
    }

    // The cell of row i, made the first time it is asked for.
    QAccessibleInterface *Cell(int i) const {
        if (i < 0 || i >= src_.Rows())
            return nullptr;
        // The map holds ids, and Qt's registry turns an id back into the cell.
        auto it = cells_.find(i);
        if (it != cells_.end())
            return QAccessible::accessibleInterface(it->second);
        auto *pCell = new ListCell(src_, i);
        // Registering hands the cell to Qt, which deletes it by id in ForgetCells; nothing here
        // may delete the pointer itself.
        cells_.emplace(i, QAccessible::registerAccessibleInterface(pCell));
        return pCell;
    }

    // Cell pointers handed out earlier are dangling after this. The map is emptied too, so that
    // Cell makes new cells instead of looking up dead ids.
    void ForgetCells() {
        for (auto &[i, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    ListSource src_;
    // Mutable because const queries such as child and cellAt fill it through Cell.
    mutable std::unordered_map<int, QAccessible::Id> cells_;
};

// A text with its "&" mnemonic marks taken out ("&&" is one "&").
QString WithoutMarks(const QString &s) {
    QString t;
    for (qsizetype i = 0; i < s.size(); i++) {
        // The mark is skipped and the character after it copied, whatever it is: "A && &B" gives
        // "A & B". An "&" at the very end has nothing to mark and stays.
        if (s[i] == QLatin1Char('&') && i + 1 < s.size())
            i++;
        t += s[i];
    }
    return t;
}

// A radio button of the core: the core keeps the group's state, so the
// button is not auto-exclusive to Qt, which would call it a check box.
class RadioAccessible : public QAccessibleWidget {
  public:
    explicit RadioAccessible(QRadioButton *pButton) : QAccessibleWidget(pButton, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        // A name from Qt wins; the button's own label steps in when there is none.
        if (t == QAccessible::Name && s.isEmpty())
            s = WithoutMarks(Button()->text());
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = Button()->isChecked();
        return st;
    }
    // Pressing it is a click, which the core turns into the check.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override {
        if (name == pressAction() && Button()->isEnabled())
            Button()->click();
    }

  private:
    // The cast holds because the constructor takes nothing but a QRadioButton.
    QRadioButton *Button() const { return static_cast<QRadioButton *>(widget()); }
};

// The interfaces of the core's lists, radio buttons and frames (a dialog's
// frame is a dialog); every other object is left to Qt.
QAccessibleInterface *ListFactory(const QString &, QObject *pObject) {
    auto *pv = dynamic_cast<ViewBase *>(pObject);
    // Null tells Qt to go on to its other factories.
    if (!pv || !pv->Alive())
        return nullptr;
    core::Window *pw = pv->Win();
    // The widget's class and the core's kind must both match, as ListAccessible reads the core's
    // list state.
    if (auto *pList = qobject_cast<QAbstractScrollArea *>(pObject); pList && pw->kind == core::Kind::ListBox)
        return new ListAccessible(pList, pw);
    if (auto *pRadio = qobject_cast<QRadioButton *>(pObject); pRadio && pw->kind == core::Kind::Button)
        return new RadioAccessible(pRadio);
    auto *w = qobject_cast<QWidget *>(pObject);
    if (w && w->isWindow() && pw->kind == core::Kind::Frame)
        return new QAccessibleWidget(w, pw->fDialog ? QAccessible::Dialog : QAccessible::Window);
    return nullptr;
}

// The list's widget when accessibility is on and the list is alive.
QWidget *AccessibleWidget(ViewBase *pv) {
    return QAccessible::isActive() && pv && pv->Alive() ? pv->Widget() : nullptr;
}

} // namespace

bool OwnerDrawnRowText(core::Window *pw, long i, QString &text) {
    // Cleared first, so that text left by the caller is not taken for something the owner drew.
    text.clear();
    if (!pw->hwndOwner || i < 0)
        return false;
    QRect rc = ListItemRect(pw->hwnd, i);
    // A row out of sight may have an empty rectangle; the owner still gets an area of at least 1
    // by 1 to draw in.
    int cx = std::max(rc.width(), 1), cy = std::max(rc.height(), 1);
    HPS hps = CreateCapturePS(&text, cy, QFont());
    OWNERITEM oi{};
    oi.hwnd = pw->hwnd;
    oi.hps = hps;
    // The row is drawn at the origin, not at its place in the list: one 200 wide and 16 high gets
    // {0, 0, 200, 16}.
    oi.rclItem = RECTL{0, 0, cx, cy};
    oi.idItem = i;
    // A send, not a post: the owner is done with oi, which lives on this stack, when the call
    // returns.
    MRESULT mr = WinSendMsg(pw->hwndOwner, WM_DRAWITEM, MPFROMSHORT(pw->id), &oi);
    // The capturing space was given the address of text, so it is ended before text is judged.
    DestroyPaintPS(hps);
    return mr != nullptr && !text.isEmpty();
}

void InstallListAccessibility() {
    // Qt asks the factory installed last first: this one goes after the
    // one the application installs for its widgets.
    static QPointer<QCoreApplication> pAppSeen;
    // Installs once per application object. The guarded pointer turns null when that object is
    // deleted, so a later one counts as new even at the same address.
    if (pAppSeen == QCoreApplication::instance())
        return;
    pAppSeen = QCoreApplication::instance();
    // Qt ignores the install of a factory it already has, so it is taken out first to move to the
    // end.
    QAccessible::removeFactory(ListFactory);
    QAccessible::installFactory(ListFactory);
}

void AccessibleListChanged(ViewBase *pv, core::ListNotice what, long index) {
    QWidget *w = AccessibleWidget(pv);
    // New rows are announced by AccessibleRowsShown instead.
    if (!w || what == core::ListNotice::Inserted || what == core::ListNotice::Top)
        return;
    // The reset reaches ListAccessible::modelChange, which forgets the cells; a reader has to ask
    // for the rows again.
    if (what == core::ListNotice::DeletedAll || what == core::ListNotice::ItemChanged) {
        QAccessibleTableModelChangeEvent ev(w, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&ev);
        return;
    }
    // Qt carries the child number as an int, and a negative one names no row.
    if (index < 0 || index > INT_MAX)
        return;
    if (what == core::ListNotice::Cursor) {
        // Matches Cursored: a cursor moved in a list without the focus must not pull the reader to
        // it.
        if (!w->hasFocus())
            return;
        QAccessibleEvent ev(w, QAccessible::Focus);
        // Qt looks the row up through child() with this number, which makes the cell if needed.
        ev.setChild((int)index);
        QAccessible::updateAccessibility(&ev);
        return;
    }
    // With multiple selection the event says that something within the list changed and names no
    // row; with single selection it names the row.
    QAccessibleEvent ev(w, (pv->Win()->flStyle & LS_MULTIPLESEL) ? QAccessible::SelectionWithin
                                                                 : QAccessible::Selection);
    if (!(pv->Win()->flStyle & LS_MULTIPLESEL))
        ev.setChild((int)index);
    QAccessible::updateAccessibility(&ev);
}

void AccessibleRowsShown(ViewBase *pv, long iFirst, long iEnd) {
    QWidget *w = AccessibleWidget(pv);
    // Rows from INT_MAX on have no cell, so there is nothing to announce.
    if (!w || iFirst >= INT_MAX)
        return;
    QAccessibleTableModelChangeEvent ev(w, QAccessibleTableModelChangeEvent::RowsInserted);
    ev.setFirstRow((int)iFirst);
    // iEnd is one past the last row, while Qt wants the last row itself: 10 and 15 announce rows
    // 10 to 14.
    ev.setLastRow((int)std::min<long>(iEnd - 1, INT_MAX));
    QAccessible::updateAccessibility(&ev);
}

} // namespace plat::qt
