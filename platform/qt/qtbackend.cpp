// The window-system backend on Qt Widgets: it starts Qt on the dialog
// thread, runs the dialog loops as Qt event loops, wakes them for messages
// from other threads and shows the message boxes.
#include "qtinternal.h"
#include "qtseams.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace plat::qt {
namespace {

// Message box results beyond MBID_OK and MBID_CANCEL.
constexpr USHORT kMbidAbort = 3;
constexpr USHORT kMbidRetry = 4;
constexpr USHORT kMbidIgnore = 5;
constexpr USHORT kMbidYes = 6;
constexpr USHORT kMbidNo = 7;
constexpr USHORT kMbidEnter = 9;

// What the clipboard or a drag offers: the text as text/plain (UTF-8) and
// the files as text/uri-list, byte for byte as the core holds them. The
// clipboard offers the files also as the GTK file managers' own
// x-special/gnome-copied-files ("copy", then one URI a line), without which
// they offer no Paste.
QMimeData *MimeDataOf(const core::ClipboardData &data, bool fClipboard) {
    auto *pMime = new QMimeData;
    if (data.fHasText)
        pMime->setText(QString::fromUtf8(data.text.data(), (qsizetype)data.text.size()));
    if (!data.fHasUris)
        return pMime;
    QByteArray abUris(data.uris.data(), (qsizetype)data.uris.size());
    pMime->setData(QStringLiteral("text/uri-list"), abUris);
    if (fClipboard) {
        QByteArray abCopied("copy");
        for (const QByteArray &abLine : abUris.split('\n'))
            if (QByteArray ab = abLine.trimmed(); !ab.isEmpty())
                abCopied += '\n' + ab;
        pMime->setData(QStringLiteral("x-special/gnome-copied-files"), abCopied);
    }
    return pMime;
}

/* ---- Choosing the platform plugin --------------------------------------- */

// Whether Qt has the platform plugin of that name.
bool HasPlatformPlugin(const QString &name) {
    QStringList dirs;
    if (QByteArray ab = qgetenv("QT_QPA_PLATFORM_PLUGIN_PATH"); !ab.isEmpty())
        dirs += QString::fromLocal8Bit(ab).split(u':', Qt::SkipEmptyParts);
    for (const QString &d : QCoreApplication::libraryPaths())
        dirs += d + QStringLiteral("/platforms");
    dirs += QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    for (const QString &d : dirs) {
        QDir dir(d);
        if (!dir.exists())
            continue;
        // "wayland" comes from the generic and the EGL Wayland plugins.
        QStringList files =
            dir.entryList({QStringLiteral("libq") + name + QStringLiteral("*.so")}, QDir::Files);
        if (!files.isEmpty())
            return true;
    }
    return false;
}

// A connection to the display that start-up opens to see that it works,
// through the library the platform plugin uses itself, so that Qt is never
// sent to a display it cannot open. It is held until Qt's own connection is
// up: an X server that resets when its last client leaves would otherwise
// refuse Qt's connection while it resets.
class DisplayProbe {
  public:
    DisplayProbe() = default;
    DisplayProbe(const DisplayProbe &) = delete;
    DisplayProbe &operator=(const DisplayProbe &) = delete;
    ~DisplayProbe() { Close(); }

    bool OpenX11() {
        Close();
        if (!Load("libxcb.so.1"))
            return false;
        using Connect = void *(*)(const char *, int *);
        using HasError = int (*)(void *);
        auto pConnect = reinterpret_cast<Connect>(dlsym(hLib_, "xcb_connect"));
        auto pHasError = reinterpret_cast<HasError>(dlsym(hLib_, "xcb_connection_has_error"));
        pfnClose_ = reinterpret_cast<CloseFn>(dlsym(hLib_, "xcb_disconnect"));
        if (pConnect && pHasError && pfnClose_) {
            // A failed connection is an object too, and is freed the same way.
            pConn_ = pConnect(nullptr, nullptr);
            if (pConn_ && pHasError(pConn_) == 0)
                return true;
        }
        Close();
        return false;
    }

    bool OpenWayland() {
        Close();
        if (!Load("libwayland-client.so.0"))
            return false;
        using Connect = void *(*)(const char *);
        auto pConnect = reinterpret_cast<Connect>(dlsym(hLib_, "wl_display_connect"));
        pfnClose_ = reinterpret_cast<CloseFn>(dlsym(hLib_, "wl_display_disconnect"));
        if (pConnect && pfnClose_)
            pConn_ = pConnect(nullptr);
        if (pConn_)
            return true;
        Close();
        return false;
    }

    void Close() {
        if (pConn_ && pfnClose_)
            pfnClose_(pConn_);
        pConn_ = nullptr;
        pfnClose_ = nullptr;
        if (hLib_)
            dlclose(hLib_);
        hLib_ = nullptr;
    }

  private:
    using CloseFn = void (*)(void *);

    bool Load(const char *pszLib) {
        hLib_ = dlopen(pszLib, RTLD_NOW | RTLD_LOCAL);
        return hLib_ != nullptr;
    }

    void *hLib_ = nullptr;
    void *pConn_ = nullptr;
    CloseFn pfnClose_ = nullptr;
};

// Whether the platform plugin of that entry can start; the display it uses
// stays open in probe.
bool CanStartPlatform(const QString &entry, DisplayProbe &probe) {
    QString name = entry.section(u':', 0, 0).trimmed();
    if (name.isEmpty() || !HasPlatformPlugin(name))
        return false;
    if (name == u"xcb")
        return probe.OpenX11();
    if (name.startsWith(u"wayland"))
        return probe.OpenWayland();
    return true;
}

// Picks the platform plugin before Qt starts; false when no display can be
// opened. On a Wayland session the X11 one (through XWayland) is preferred:
// a native Wayland window can neither place itself nor learn it was minimised.
bool ChoosePlatform(DisplayProbe &probe) {
    QByteArray abSet = qgetenv("QT_QPA_PLATFORM");
    if (!abSet.isEmpty()) {
        for (const QString &entry : QString::fromLocal8Bit(abSet).split(u';', Qt::SkipEmptyParts))
            if (CanStartPlatform(entry, probe)) {
                qputenv("QT_QPA_PLATFORM", entry.toLocal8Bit());
                return true;
            }
        return false;
    }
    if (!qgetenv("DISPLAY").isEmpty() && CanStartPlatform(QStringLiteral("xcb"), probe)) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    }
    if (!qgetenv("WAYLAND_DISPLAY").isEmpty() && CanStartPlatform(QStringLiteral("wayland"), probe)) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        return true;
    }
    return false;
}

/* ---- Qt's messages while it starts ---------------------------------------- */

// The line the program gives when the window system cannot start.
constexpr char kszNoDisplay[] = "plovik: cannot start the window system (no display?)\n";

// One message Qt gave while it started, kept to be passed on.
struct StartupMessage {
    QtMsgType type;
    QByteArray abCategory, abFile, abFunction;
    int iLine;
    QString text;
};

std::mutex gmStartup;
std::vector<StartupMessage> gStartupMessages;

// Keeps Qt's messages while it starts; a fatal one (a display that went, a
// plugin that does not load) ends the process with the program's one line
// and status 1 rather than an abort, since Qt cannot go on from there.
void KeepStartupMessage(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
    if (type == QtFatalMsg) {
        // Nothing of Qt can be undone here: the process ends at once.
        ssize_t cb = write(STDERR_FILENO, kszNoDisplay, sizeof kszNoDisplay - 1);
        (void)cb;
        _exit(1);
    }
    std::lock_guard<std::mutex> lk(gmStartup);
    gStartupMessages.push_back(StartupMessage{type, QByteArray(ctx.category), QByteArray(ctx.file),
                                              QByteArray(ctx.function), ctx.line, msg});
}

// Passes the kept messages to the handler that was installed before Qt
// started, as if they came now; none when fPass is false.
void EndStartupMessages(bool fPass) {
    std::vector<StartupMessage> v;
    {
        std::lock_guard<std::mutex> lk(gmStartup);
        v.swap(gStartupMessages);
    }
    if (!fPass)
        return;
    for (const StartupMessage &m : v) {
        QMessageLogger log(m.abFile.isEmpty() ? nullptr : m.abFile.constData(), m.iLine,
                           m.abFunction.isEmpty() ? nullptr : m.abFunction.constData(),
                           m.abCategory.isEmpty() ? "default" : m.abCategory.constData());
        switch (m.type) {
        case QtDebugMsg:
            log.debug("%s", qUtf8Printable(m.text));
            break;
        case QtInfoMsg:
            log.info("%s", qUtf8Printable(m.text));
            break;
        case QtWarningMsg:
            log.warning("%s", qUtf8Printable(m.text));
            break;
        default:
            log.critical("%s", qUtf8Printable(m.text));
            break;
        }
    }
}

// Starts Qt on the platform chosen; the display probe is closed only once
// Qt holds its own connection. Null when the platform has no screen to
// show a window on (Qt would abort at the first window): the caller then
// gives the program's one line, and Qt's notes are dropped.
QApplication *StartQt(DisplayProbe &probe) {
    // The program reads no command line: Qt gets a fixed one.
    static int argc = 1;
    static char szName[] = "plovik";
    static char *argv[] = {szName, nullptr};
    QtMessageHandler pfnBefore = qInstallMessageHandler(KeepStartupMessage);
    auto *pApp = new QApplication(argc, argv);
    qInstallMessageHandler(pfnBefore);
    probe.Close();
    bool fScreen = QGuiApplication::primaryScreen() != nullptr;
    EndStartupMessages(fScreen);
    if (!fScreen) {
        delete pApp;
        return nullptr;
    }
    return pApp;
}

/* ---- Screen and system font, readable from any thread -------------------- */

std::atomic<int> gxScreen{0}, gyScreen{0}, gcxScreen{1024}, gcyScreen{768};
std::atomic<LONG> gcxSysChar{8}, gcySysChar{16};

void UpdateScreen() {
    QScreen *ps = QGuiApplication::primaryScreen();
    if (!ps)
        return;
    QRect rc = ps->geometry();
    gxScreen = rc.x();
    gyScreen = rc.y();
    gcxScreen = rc.width();
    gcyScreen = rc.height();
}

/* ---- The backend ---------------------------------------------------------- */

class QtBackend;

// Receives the wake-ups of the dialog thread.
class Dispatcher : public QObject {
  public:
    explicit Dispatcher(QtBackend *pb) : pb_(pb) {}
    static QEvent::Type WakeType() {
        static const QEvent::Type type = (QEvent::Type)QEvent::registerEventType();
        return type;
    }
    bool event(QEvent *e) override;

  private:
    QtBackend *pb_;
};

// A worker's message box: open until the user closes it.
struct AsyncBox {
    QPointer<QMessageBox> pBox;
    std::function<void(USHORT)> done;
    USHORT usClosed = MBID_OK; // the answer when it goes without one
    bool fDone = false;
};

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    USHORT usEscape;
};

ButtonSet ButtonsOf(USHORT flStyle) {
    switch (flStyle & 0x000F) {
    case MB_OKCANCEL:
        return {QMessageBox::Ok | QMessageBox::Cancel, MBID_CANCEL};
    case MB_RETRYCANCEL:
        return {QMessageBox::Retry | QMessageBox::Cancel, MBID_CANCEL};
    case MB_ABORTRETRYIGNORE:
        return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, kMbidAbort};
    case MB_YESNO:
        return {QMessageBox::Yes | QMessageBox::No, kMbidNo};
    case MB_YESNOCANCEL:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, MBID_CANCEL};
    case MB_CANCEL:
        return {QMessageBox::Cancel, MBID_CANCEL};
    case MB_ENTER:
        return {QMessageBox::Ok, kMbidEnter};
    default:
        return {QMessageBox::Ok, MBID_OK};
    }
}

USHORT ResultOf(QMessageBox *pBox, USHORT flStyle, USHORT usOtherwise) {
    QAbstractButton *pb = pBox->clickedButton();
    if (!pb)
        return usOtherwise;
    switch (pBox->standardButton(pb)) {
    case QMessageBox::Ok:
        return (flStyle & 0x000F) == MB_ENTER ? kMbidEnter : MBID_OK;
    case QMessageBox::Cancel:
        return MBID_CANCEL;
    case QMessageBox::Abort:
        return kMbidAbort;
    case QMessageBox::Retry:
        return kMbidRetry;
    case QMessageBox::Ignore:
        return kMbidIgnore;
    case QMessageBox::Yes:
        return kMbidYes;
    case QMessageBox::No:
        return kMbidNo;
    default:
        return usOtherwise;
    }
}

// As the old window system did: the owner is active again once its box has
// gone, unless another window has taken the keyboard meanwhile. Without
// this, nothing is active after the box on a desktop that does not pass
// the focus on (no window manager, the headless platform).
void ReactivateOwner(QWidget *pOwner, QWidget *pBox) {
    QWidget *pActive = QApplication::activeWindow();
    if (pOwner && pOwner->isVisible() && (!pActive || pActive == pBox))
        pOwner->activateWindow();
}

// A message box as the old window system drew it, owned by the frame of
// the call's owner window.
QMessageBox *MakeBox(const plat::MessageBoxCall &call, bool fAsync) {
    QMessageBox::Icon icon;
    switch (call.flStyle & 0x00F0) {
    case MB_ICONHAND:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONASTERISK:
        icon = QMessageBox::Information;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    default:
        icon = QMessageBox::NoIcon;
        break;
    }
    QWidget *pOwner = TopWidgetOf(call.hwndOwner);
    auto *pBox = new QMessageBox(icon, DecodeText(call.caption), DecodeText(call.text),
                                 ButtonsOf(call.flStyle).buttons, pOwner);
    pBox->setTextFormat(Qt::PlainText);
    if ((call.flStyle & 0x000F) == MB_ENTER)
        pBox->button(QMessageBox::Ok)->setText(QStringLiteral("Enter"));
    // Modal to its owner only; a worker's box without one blocks no window.
    pBox->setWindowModality(pOwner ? Qt::WindowModal : fAsync ? Qt::NonModal : Qt::ApplicationModal);
    return pBox;
}

class QtBackend final : public core::Backend {
  public:
    bool Start() override {
        if (!QApplication::instance()) {
            DisplayProbe probe;
            if (!ChoosePlatform(probe))
                return false;
            pApp_ = StartQt(probe);
            if (!pApp_)
                return false;
        }
        QApplication::setQuitOnLastWindowClosed(false);
        {
            std::lock_guard<std::mutex> lk(mWake_);
            pDispatcher_ = new Dispatcher(this);
        }
        UpdateScreen();
        if (QScreen *ps = QGuiApplication::primaryScreen())
            QObject::connect(ps, &QScreen::geometryChanged, pDispatcher_, [] { UpdateScreen(); });
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, pDispatcher_, [] { UpdateScreen(); });
        QFontMetrics fm(QApplication::font());
        gcxSysChar = std::max(1, fm.averageCharWidth());
        gcySysChar = std::max(1, fm.height());
        return true;
    }

    void Stop() override {
        FinishAllBoxes();
        // Views whose windows went are deleted now, before Qt goes, and so
        // are the windows nobody destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->parentWidget() && dynamic_cast<ViewBase *>(w))
                delete w;
        {
            std::lock_guard<std::mutex> lk(mWake_);
            delete pDispatcher_;
            pDispatcher_ = nullptr;
        }
        DropAllPresentationSpaces();
        ClearFontCache();
        loops_.clear();
        if (pApp_) {
            delete pApp_;
            pApp_ = nullptr;
        }
    }

    void Wake() override {
        std::lock_guard<std::mutex> lk(mWake_);
        if (pDispatcher_)
            QCoreApplication::postEvent(pDispatcher_, new QEvent(Dispatcher::WakeType()));
    }

    // Called on the GUI thread for each wake-up.
    void OnWake() {
        bool fOk = core::Drain();
        if (!fOk) {
            // WM_QUIT: every dialog loop running ends.
            for (Loop &l : loops_)
                l.pLoop->quit();
        }
    }

    void RunModalLoop(core::Window *pwDlg) override {
        QEventLoop loop;
        loops_.push_back(Loop{&loop, pwDlg});
        // Whatever was queued before the loop began is served now.
        bool fGoOn = core::Drain();
        if (fGoOn && !pwDlg->fDismissed)
            loop.exec(QEventLoop::AllEvents);
        loops_.pop_back();
    }

    void LoopExitRequested() override {
        // A loop ends once it is back in control: a nested loop first
        // finishes on its own.
        for (Loop &l : loops_)
            if (l.pwDlg->fDismissed)
                l.pLoop->quit();
    }

    void WindowCreated(core::Window *pw) override { CreateView(pw); }

    void WindowDestroyed(core::Window *pw) override {
        // The helper window that shows workers' boxes: none stays open for
        // a worker that would wait for ever.
        if (pw->kind == core::Kind::User && pw->className == "PlovikBoxServer")
            FinishAllBoxes();
        DestroyView(pw);
    }

    void WindowChanged(core::Window *pw, core::WindowNotice what) override {
        if (ViewBase *v = ViewOf(pw))
            v->Changed(what);
    }

    void ListChanged(core::Window *pw, core::ListNotice what, long index) override {
        if (ViewBase *v = ViewOf(pw))
            v->ListChanged(what, index);
    }

    USHORT MessageBoxModal(const plat::MessageBoxCall &call) override {
        QPointer<QMessageBox> pBox = MakeBox(call, false);
        QPointer<QWidget> pOwner = pBox->parentWidget();
        ButtonSet bs = ButtonsOf(call.flStyle);
        // A nested loop: workers' sends are still served while it runs.
        pBox->exec();
        ReactivateOwner(pOwner, pBox);
        if (!pBox)
            return bs.usEscape;
        USHORT us = ResultOf(pBox, call.flStyle, bs.usEscape);
        delete pBox;
        return us;
    }

    void MessageBoxAsync(const plat::MessageBoxCall &call, std::function<void(USHORT)> done) override {
        auto pab = std::make_shared<AsyncBox>();
        QMessageBox *pBox = MakeBox(call, true);
        USHORT flStyle = call.flStyle;
        pab->pBox = pBox;
        pab->done = std::move(done);
        pab->usClosed = ButtonsOf(flStyle).usEscape;
        boxes_.push_back(pab);
        pBox->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(pBox, &QDialog::finished, pDispatcher_, [this, pab, flStyle](int) {
            if (!pab->pBox)
                return;
            ReactivateOwner(pab->pBox->parentWidget(), pab->pBox);
            Finish(pab, ResultOf(pab->pBox, flStyle, pab->usClosed));
        });
        QObject::connect(pBox, &QObject::destroyed, pDispatcher_,
                         [this, pab] { Finish(pab, pab->usClosed); });
        // Not a nested loop: several boxes may be open and close in any order.
        pBox->open();
    }

    void Alarm(USHORT) override { QApplication::beep(); }

    void SystemFontMetrics(LONG &lAveCharWidth, LONG &lCharHeight) override {
        lAveCharWidth = gcxSysChar;
        lCharHeight = gcySysChar;
    }

    void ScreenSize(LONG &cx, LONG &cy) override {
        cx = gcxScreen;
        cy = gcyScreen;
    }

    void IconSize(LONG &cx, LONG &cy) override {
        // 32 pixels at 96 dpi, scaled with the screen.
        QScreen *ps = QGuiApplication::primaryScreen();
        qreal dpi = ps ? ps->logicalDotsPerInchY() : 96.0;
        cx = cy = qMax<LONG>(16, qRound(32.0 * dpi / 96.0));
    }

    HPS GetPS(core::Window *pw) override { return CreateWindowPS(pw->presFont); }
    BOOL ReleasePS(HPS hps) override { return ReleaseWindowPS(hps) ? TRUE : FALSE; }
    BOOL QueryFontMetrics(HPS hps, FONTMETRICS *pfm) override {
        return QueryPSFontMetrics(hps, pfm) ? TRUE : FALSE;
    }
    SHORT DrawText(HPS hps, const char *pch, SHORT cch, const RECTL *prcl, LONG clrFore, LONG clrBack,
                   USHORT fl) override {
        return DrawPSText(hps, pch, cch, prcl, clrFore, clrBack, fl);
    }

    USHORT PopupMenu(core::Window *pwMenu, LONG x, LONG y, LONG idItem, ULONG fs) override {
        return ShowPopupMenu(pwMenu, x, y, idItem, fs);
    }

    void SetClipboardData(const core::ClipboardData &data) override {
        QClipboard *pClip = QGuiApplication::clipboard();
        if (data.fHasText || data.fHasUris)
            pClip->setMimeData(MimeDataOf(data, true));
        else
            pClip->clear();
    }

    USHORT DragOut(core::Window *pwSource, const core::ClipboardData &data) override {
        ViewBase *pv = ViewOf(pwSource);
        if (!pv || !pv->Widget())
            return 0;
        // The drag runs a loop of its own until the drop.
        auto *pDrag = new QDrag(pv->Widget());
        pDrag->setMimeData(MimeDataOf(data, false));
        Qt::DropAction action = pDrag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        return action == Qt::CopyAction   ? DO_COPY
               : action == Qt::LinkAction ? DO_LINK
               : action == Qt::MoveAction ? DO_MOVE
                                          : 0;
    }

    // The widgets of the message boxes open now.
    std::vector<QWidget *> OpenBoxes() const {
        std::vector<QWidget *> v;
        for (auto &pab : boxes_)
            if (pab->pBox)
                v.push_back(pab->pBox);
        return v;
    }

  private:
    struct Loop {
        QEventLoop *pLoop;
        core::Window *pwDlg;
    };

    void Finish(const std::shared_ptr<AsyncBox> &pab, USHORT us) {
        if (pab->fDone)
            return;
        pab->fDone = true;
        boxes_.remove(pab);
        pab->done(us);
    }

    void FinishAllBoxes() {
        std::list<std::shared_ptr<AsyncBox>> boxes = boxes_;
        for (auto &pab : boxes) {
            Finish(pab, pab->usClosed);
            if (pab->pBox)
                delete pab->pBox.data();
        }
    }

    QApplication *pApp_ = nullptr;
    std::mutex mWake_;
    Dispatcher *pDispatcher_ = nullptr;
    std::vector<Loop> loops_;
    std::list<std::shared_ptr<AsyncBox>> boxes_;
};

bool Dispatcher::event(QEvent *e) {
    if (e->type() == WakeType()) {
        pb_->OnWake();
        return true;
    }
    return QObject::event(e);
}

QtBackend gBackend;

// Installs the backend before main runs; the core starts it on the first
// WinInitialize.
struct Registration {
    Registration() { core::SetBackend(&gBackend); }
} gRegistration;

} // namespace

QRect ScreenRect() {
    return QRect(gxScreen, gyScreen, gcxScreen, gcyScreen);
}

POINTL CorePointFromGlobal(const QPoint &pos) {
    QRect rc = ScreenRect();
    return POINTL{pos.x() - rc.x(), rc.y() + rc.height() - 1 - pos.y()};
}

QPoint GlobalFromCorePoint(LONG x, LONG y) {
    QRect rc = ScreenRect();
    return QPoint(rc.x() + (int)x, rc.y() + rc.height() - 1 - (int)y);
}

QImage PointerImage(HPOINTER hptr) {
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> argb;
    // A copy: the pointer may be destroyed while the image is shown.
    if (!hptr || !plat::QueryPointerImage(hptr, cx, cy, argb) || cx <= 0 || cy <= 0 ||
        argb.size() < (size_t)cx * (size_t)cy)
        return QImage();
    QImage img((int)cx, (int)cy, QImage::Format_ARGB32);
    for (LONG y = 0; y < cy; y++)
        std::memcpy(img.scanLine((int)y), argb.data() + (size_t)y * (size_t)cx, (size_t)cx * 4);
    return img;
}

/* ---- Test seams ------------------------------------------------------------ */

QWidget *WidgetOf(HWND hwnd) {
    ViewBase *v = ViewOf(hwnd);
    return v ? v->Widget() : nullptr;
}

std::vector<QWidget *> OpenMessageBoxes() {
    return gBackend.OpenBoxes();
}

} // namespace plat::qt
