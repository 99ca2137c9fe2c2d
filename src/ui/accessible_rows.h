#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
class QWidget;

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
    // What pressing row i does (a click on it); empty when a row does nothing.
    std::function<void(int)> activate;
};

namespace Accessibility {

// The list widget reads its rows through rows.
void describeRows(QWidget *list, const QString &name, PaintedRows rows);

// An item view's rows come from its model: each row's Qt::AccessibleTextRole (else its
// Qt::DisplayRole); pressing a row is a click on it.
void describeRows(QAbstractItemView *view, const QString &name);

// The reading of one row from the parts it shows, in the order a sighted user reads them:
// "山田 太郎、管理者". Empty parts are left out.
QString rowText(const QStringList &parts);

} // namespace Accessibility

// One thing the user can do with a painted row or with a control painted in it, as assistive
// technology offers it: QAccessibleActionInterface::pressAction() for what a click does,
// showMenuAction() for what a secondary click (a long press) does.
struct PaintedAction {
    QString name;
    std::function<void()> run;
};

// A control painted inside a row (a button, a chip, a link): an accessible child of the row,
// named with what it is and whose it is, and doing on its actions what the mouse does on it.
struct PaintedPart {
    QString name;
    // A link (a name, a phone number) rather than a button.
    bool link = false;
    // Where it is painted, in the list widget's coordinates.
    QRect rect;
    QList<PaintedAction> actions;
};

namespace Accessibility {

// For a list described by describeRows whose rows do more than one thing: row i's actions (in
// place of the one "Press" of PaintedRows::activate) and the controls painted in it, in reading
// order, each an accessible child of the row.
void describeRowContents(QWidget *list, std::function<QList<PaintedAction>(int)> actions,
                         std::function<QList<PaintedPart>(int)> parts);

} // namespace Accessibility
