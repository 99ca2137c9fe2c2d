#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

class QAbstractItemView;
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
    // What pressing row i does (a click on it); empty when a row does nothing.
    std::function<void(int)> activate;
    // The controls painted inside row i, in the order they are painted; empty for none.
    std::function<QList<RowControl>(int)> controls;
};

namespace Accessibility {

// The list widget reads its rows through rows.
void describeRows(QWidget *list, const QString &name, PaintedRows rows);

// The controls painted inside each row of a list that describeRows described.
void setRowControls(QWidget *list, std::function<QList<RowControl>(int)> controls);

// An item view's rows come from its model: each row's Qt::AccessibleTextRole (else its
// Qt::DisplayRole); pressing a row is a click on it.
void describeRows(QAbstractItemView *view, const QString &name);

// The reading of one row from the parts it shows, in the order a sighted user reads them:
// "山田 太郎、管理者". Empty parts are left out.
QString rowText(const QStringList &parts);

} // namespace Accessibility
