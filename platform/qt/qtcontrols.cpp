// The Qt widgets that show the core's controls: static texts, rectangles,
// group boxes and icons, buttons, and entry fields. Each mirrors its core
// window's state and turns the user's input into the core's input
// functions.
#include "qtinternal.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <type_traits>

namespace plat::qt {

using core::WindowNotice;

namespace {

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

    void Changed(WindowNotice what) override {
        if (what == WindowNotice::Text) {
            UpdateText();
            if (ViewBase *pvFrame = FrameViewOf(this))
                UpdateLabelBuddies(pvFrame->Win());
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
    void Changed(WindowNotice what) override {
        if (what == WindowNotice::Text)
            setTitle(QtMnemonicText(DecodeText(pw_->text)));
        else
            ViewBase::Changed(what);
    }
};

class IconWidget : public QWidget, public ViewBase {
  public:
    IconWidget(core::Window *pw, QWidget *pParent) : QWidget(pParent), ViewBase(pw) {}
    QWidget *Widget() override { return this; }
    void Changed(WindowNotice what) override {
        ViewBase::Changed(what);
        if (what == WindowNotice::Icon)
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

    void Changed(WindowNotice what) override {
        switch (what) {
        case WindowNotice::Text:
            this->setText(QtMnemonicText(DecodeText(pw_->text)));
            break;
        case WindowNotice::Check:
            MirrorCheck();
            break;
        case WindowNotice::Enabled:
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
        // Every change but the core's own goes to the core: typing, and text
        // set through the accessibility interface (as voice control does),
        // which changes the widget without textEdited.
        QObject::connect(this, &QLineEdit::textChanged, this, [this](const QString &s) {
            if (!fRefreshing_)
                Edited(s);
        });
        QObject::connect(this, &QLineEdit::selectionChanged, this, [this] { SelectionToCore(); });
        QObject::connect(this, &QLineEdit::cursorPositionChanged, this, [this] { SelectionToCore(); });
    }
    QWidget *Widget() override { return this; }

    void Changed(WindowNotice what) override {
        if (what == WindowNotice::Text)
            Refresh();
        else if (what == WindowNotice::Selection)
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
        fRefreshing_ = true;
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
        fRefreshing_ = false;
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
    bool fRefreshing_ = false; // showing the core's text
};

} // namespace

void UpdateLabelBuddies(core::Window *pwFrame) {
    std::vector<HWND> kids = pwFrame->children;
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

ViewBase *CreateStaticView(core::Window *pw, QWidget *pParent) {
    switch (StaticType(pw)) {
    case SS_TEXT:
        return new LabelWidget(pw, pParent);
    case SS_GROUPBOX:
        return new GroupWidget(pw, pParent);
    case SS_ICON:
    case SS_SYSICON:
        return new IconWidget(pw, pParent);
    default:
        return new RectWidget(pw, pParent);
    }
}

ViewBase *CreateButtonView(core::Window *pw, QWidget *pParent) {
    switch (pw->flStyle & BS_PRIMARYSTYLES) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
        return new ButtonWidget<QCheckBox>(pw, pParent);
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return new ButtonWidget<QRadioButton>(pw, pParent);
    default:
        return new ButtonWidget<QPushButton>(pw, pParent);
    }
}

ViewBase *CreateEntryView(core::Window *pw, QWidget *pParent) {
    return new EntryWidget(pw, pParent);
}

} // namespace plat::qt
