#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAbstractItemView;
class QModelIndex;
class QWidget;

// A control painted inside a row (the row's own edit or delete button), as assistive technology
// reads it: a button of the row's item, named after what it does, where it is painted.
struct RowControl {
    // What it does ("編集"); an icon-only control is named as its tooltip.
    QString name;
    // Where it is painted, in the row's own coordinates (0,0 is the row's top left corner).
    QRect rect;
    // A disabled control is read as there but dimmed, and pressing it does nothing.
    bool enabled = true;
    // The key that runs it on the focused row ("F2"), told to assistive technology.
    QString shortcut;
    // What a click on it does.
    std::function<void()> press;
    // What a secondary click (a long press) on it does, offered as "ShowMenu"; empty when that
    // is what a secondary click on its row does.
    std::function<void()> menu;
    // Read as a link (a name, a phone number in a text) rather than a button.
    bool link = false;
};

// One thing the user can do with a painted row as a whole, under the name assistive technology
// knows it by: QAccessibleActionInterface::pressAction() for what a click does, showMenuAction()
// for what a secondary click (a long press) does.
struct RowAction {
    QString name;
    std::function<void()> run;
};

// The rows of a list that paints them itself (a widget's paintEvent or an item delegate), as
// assistive technology reads them: the list is a list named after what it holds, each row an
// item, in order, named with everything the row shows. One reading serves every painted list of
// the application (messages, rooms, directory, call history, members, files...).
struct PaintedRows {
    // How many rows there are.
    std::function<int()> count;
    // What row i shows, in full (texts drawn cut included; a badge is part of it).
    std::function<QString(int)> text;
    // Where row i is painted, in the list widget's coordinates (for a magnifier and the focus).
    std::function<QRect(int)> rect;
    // What pressing row i does: exactly what a click on it does (the row's accessible "Press");
    // empty when a row does nothing.
    std::function<void(int)> activate;
    // The controls painted inside row i, in the order they are painted; empty for none.
    std::function<QList<RowControl>(int)> controls;
    // For a list whose rows differ (one acts on a click, another not; most open a menu on a
    // secondary click): row i's actions, in place of the one "Press" of activate.
    std::function<QList<RowAction>(int)> actions;
};

// What pressing a row of an item view does, in one place for every way of pressing it: a left
// click on the row, Enter or Return on the current row and the row's accessible "Press" (which
// makes the row current first, as the click does). point is where the click landed, in the
// viewport's coordinates, for a row that paints buttons of its own (which one was hit); it is
// none for Enter and "Press", which press the row as a whole.
using RowPress = std::function<void(const QModelIndex &index, std::optional<QPoint> point)>;

namespace Accessibility {

// The list widget reads its rows through rows.
void describeRows(QWidget *list, const QString &name, PaintedRows rows);

// The controls painted inside each row of a list that describeRows described.
void setRowControls(QWidget *list, std::function<QList<RowControl>(int)> controls);
// The actions of each row of a list that describeRows described (PaintedRows::actions).
void setRowActions(QWidget *list, std::function<QList<RowAction>(int)> actions);

// An item view's rows come from its model: each row's Qt::AccessibleTextRole (else its
// Qt::DisplayRole); pressing a row is a click on it: the view's onRowPressed hook, else its
// clicked() signal.
void describeRows(QAbstractItemView *view, const QString &name);

// The view's rows do press when pressed (see RowPress). The view takes the left-button releases
// on its rows and Enter for it: its clicked() no longer comes from them. A screen connects this
// once instead of filtering the viewport's mouse events and the view's keys itself.
void onRowPressed(QAbstractItemView *view, RowPress press);

// The reading of one row from the parts it shows, in the order a sighted user reads them:
// "山田 太郎、管理者". Empty parts are left out, and a part that ends with its own pause (。！？、)
// is not followed by another one: "着信が鳴りません。未読".
QString rowText(const QStringList &parts);

} // namespace Accessibility
