// Shared helpers of the Qt tests: the dialog thread's set-up in main, event
// pumping, simulated keys and clicks, and workers with their own queues.
#ifndef PLOVIK_QT_FIXTURE_H
#define PLOVIK_QT_FIXTURE_H

#include "platform.h"
#include "qt/qtseams.h"
#include "seams.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Qt's own entry for shortcut handling of simulated keys (what its test
// library uses); exported by Qt GUI. Declared without default arguments,
// so that the test library's own declaration may come with this one.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString &text, bool autorep, ushort count);

namespace qtfix {

// Runs the dialog thread's event loops until pred() holds; false when it
// still does not after msTimeout (a guard against hanging, not a timing).
inline bool Pump(const std::function<bool()> &pred, int msTimeout = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > msTimeout)
            return false;
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets the pending events (a batch of list inserts, repaints) be handled.
inline void Settle(int ms = 100) {
    QElapsedTimer t;
    t.start();
    Pump([&] { return t.elapsed() >= ms; }, ms + 1000);
}

// A key press and release as the window system would deliver them to w,
// shortcuts included.
inline void Key(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                const QString &text = QString()) {
    if (!qt_sendShortcutOverrideEvent(w, 0, key, mods, text, false, 1)) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(w, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

inline void Type(QWidget *w, const QString &s) {
    for (QChar c : s)
        Key(w, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

inline void MouseAt(QWidget *w, QPoint pos, QEvent::Type type) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A click with the left button at pos (the centre when none is given).
inline void Click(QWidget *w, QPoint pos = QPoint(-1, -1)) {
    if (pos.x() < 0)
        pos = w->rect().center();
    MouseAt(w, pos, QEvent::MouseButtonPress);
    MouseAt(w, pos, QEvent::MouseButtonRelease);
}

// A thread with its own anchor block and queue, as the workers have.
inline std::thread Worker(std::function<void()> f) {
    return std::thread([f = std::move(f)] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        f();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
}

// What a dialog procedure received, in order.
struct Log {
    std::mutex m;
    std::vector<std::string> entries;
    void Add(const std::string &s) {
        std::lock_guard<std::mutex> lk(m);
        entries.push_back(s);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lk(m);
        std::vector<std::string> v;
        v.swap(entries);
        return v;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lk(m);
        return entries.size();
    }
};

// The colours of the default colour table the line kinds use.
inline QRgb Rgb(LONG clr) {
    switch (clr) {
    case CLR_WHITE:
        return qRgb(255, 255, 255);
    case CLR_BLACK:
        return qRgb(0, 0, 0);
    case CLR_CYAN:
        return qRgb(0, 255, 255);
    case CLR_DARKBLUE:
        return qRgb(0, 0, 128);
    case CLR_DARKRED:
        return qRgb(128, 0, 0);
    case CLR_DARKGREEN:
        return qRgb(0, 128, 0);
    default:
        return qRgb(1, 2, 3);
    }
}

inline std::string Msg(const char *pszName, int a, int b) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%s %d %d", pszName, a, b);
    return sz;
}

// Qt's notes that the headless platform cannot raise or grab windows are
// left out of the test output; everything else goes through.
inline QtMessageHandler gpfnQtMessages = nullptr;
inline void FilterQtMessages(QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
    if (type == QtWarningMsg && msg.startsWith(QStringLiteral("This plugin does not support")))
        return;
    if (gpfnQtMessages)
        gpfnQtMessages(type, ctx, msg);
}

// The dialog thread's anchor block and queue for the whole test program:
// the window system starts Qt once, on the first WinInitialize.
inline int RunAllTests(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gpfnQtMessages = qInstallMessageHandler(FilterQtMessages);
    // Headless unless told otherwise.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    HAB hab = WinInitialize(0);
    HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;
    if (!hmq) {
        std::fprintf(stderr, "the window system did not start\n");
        return 1;
    }
    int rc = RUN_ALL_TESTS();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return rc;
}

} // namespace qtfix

#endif
