// The window-system core's message boxes and alarm: shown and sounded by
// the GUI on its own thread for any thread; without a GUI a box's text
// goes to stderr and the alarm is silent.
#include "wincore.h"

#include <cstdio>

namespace plat::core {
namespace {

std::mutex gmMessageBox;
plat::MessageBoxHandler gMessageBoxHandler;

USHORT HeadlessMessageBox(const plat::MessageBoxCall &call) {
    std::fprintf(stderr, "%s: %s\n", call.caption.c_str(), call.text.c_str());
    return MBID_OK;
}

plat::MessageBoxHandler CurrentMessageBoxHandler() {
    std::lock_guard<std::mutex> lk(gmMessageBox);
    return gMessageBoxHandler;
}

std::mutex gmAlarm;
plat::AlarmHandler gAlarmHandler;

plat::AlarmHandler CurrentAlarmHandler() {
    std::lock_guard<std::mutex> lk(gmAlarm);
    return gAlarmHandler;
}

} // namespace
} // namespace plat::core

using namespace plat::core;

namespace plat {

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lk(gmMessageBox);
    gMessageBoxHandler = std::move(handler);
}

void SetAlarmHandler(AlarmHandler handler) {
    std::lock_guard<std::mutex> lk(gmAlarm);
    gAlarmHandler = std::move(handler);
}

} // namespace plat

namespace {
// The GUI thread's helper window that shows message boxes and sounds the
// alarm for workers.
HWND ghwndBoxServer = 0;
std::mutex gmBoxServer;

#define WM_PLAT_MSGBOX (WM_USER - 1)
#define WM_PLAT_ALARM (WM_USER - 2)

MRESULT BoxServerProc(HWND hwnd, USHORT msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PLAT_MSGBOX) {
        auto *pcall = (const plat::MessageBoxCall *)mp1;
        DeferredReply dr = DeferReply();
        GetBackend()->MessageBoxAsync(*pcall, [dr](USHORT us) { Reply(dr, (MRESULT)(uintptr_t)us); });
        return nullptr;
    }
    if (msg == WM_PLAT_ALARM) {
        GetBackend()->Alarm(SHORT1FROMMP(mp1));
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND BoxServer() {
    std::lock_guard<std::mutex> lk(gmBoxServer);
    return ghwndBoxServer;
}
} // namespace

namespace plat::core {
// Created by the GUI thread once its queue exists.
void EnsureBoxServer() {
    std::lock_guard<std::mutex> lk(gmBoxServer);
    if (ghwndBoxServer && Find(ghwndBoxServer))
        return;
    WinRegisterClass(0, "PlovikBoxServer", BoxServerProc, 0, 0);
    ghwndBoxServer =
        WinCreateWindow(HWND_DESKTOP, "PlovikBoxServer", "", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
}
} // namespace plat::core

USHORT WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, USHORT idWindow,
                     USHORT flStyle) {
    plat::MessageBoxCall call{hwndParent, hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "",
                              idWindow,   flStyle};
    if (plat::MessageBoxHandler handler = CurrentMessageBoxHandler())
        return handler(call);
    Backend *pb = GetBackend();
    if (!pb)
        return HeadlessMessageBox(call);
    if (IsGuiThread())
        return pb->MessageBoxModal(call);
    HWND hwndServer = BoxServer();
    if (!hwndServer)
        return HeadlessMessageBox(call);
    // The box is shown on the GUI thread; only this thread waits for it.
    MRESULT mr = WinSendMsg(hwndServer, WM_PLAT_MSGBOX, (MPARAM)&call, nullptr);
    return mr ? (USHORT)(uintptr_t)mr : (USHORT)MBID_ERROR;
}

BOOL WinAlarm(HWND, USHORT rgfType) {
    if (plat::AlarmHandler handler = CurrentAlarmHandler()) {
        handler(rgfType);
        return TRUE;
    }
    Backend *pb = GetBackend();
    if (!pb)
        return TRUE; // no GUI: nothing to sound
    if (IsGuiThread())
        pb->Alarm(rgfType);
    else if (HWND hwndServer = BoxServer())
        // Sounded on the GUI thread; the worker goes on at once.
        WinPostMsg(hwndServer, WM_PLAT_ALARM, MPFROMSHORT(rgfType), nullptr);
    return TRUE;
}
