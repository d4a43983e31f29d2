// Observation points of the Qt backend for its tests.
#ifndef PLOVIK_QTSEAMS_H
#define PLOVIK_QTSEAMS_H

#include "platform.h"

#include <QRect>

#include <vector>

class QWidget;

namespace plat::qt {

// The widget that shows a window (a frame's top-level widget, a control's
// widget); null when the window has none.
QWidget *WidgetOf(HWND hwnd);

// Where item i of a list box is drawn, in its viewport; empty when out of
// sight. And how many items the list shows (inserts are shown in batches).
QRect ListItemRect(HWND hwndList, long i);
long ListShownCount(HWND hwndList);

// The message boxes of workers that are open now, oldest first.
std::vector<QWidget *> OpenMessageBoxes();

} // namespace plat::qt

#endif
