#pragma once

// Whether what a widget shows fits where the user sees it, for the tests of every screen, dialog
// and sheet: every visible widget lies inside the part of its ancestors that is on the screen (a
// field under the edge of a dialog's visible box, or a row under the window's edge, is a
// problem), every text label is as tall as its text needs at its width (a wrapped label taller
// than its lines leaves a blank band, a shorter one cuts lines off), and a one-line label is wide
// enough for its text. Problems name the widget's path from its window.

#include "ui/accessibility_walk.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace LayoutWalk {

struct Options {
    // Widgets inside these are left out (a list meant to scroll, such as an emoji grid).
    std::function<bool(const QWidget *)> scrollsByDesign;
};

// The part of the widget's rectangle, in the window's coordinates, that its ancestors up to the
// window do not clip away.
inline QRect visiblePart(const QWidget *widget)
{
    const QWidget *window = widget->window();
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *a = widget->parentWidget(); a; a = a->parentWidget()) {
        visible &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
        if (a == window) {
            break;
        }
    }
    return visible;
}

inline QString describe(const QWidget *widget)
{
    const QWidget *window = widget->window();
    const QRect r(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return AccessibilityWalk::widgetPath(const_cast<QWidget *>(widget))
           + QStringLiteral(" at (%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether a label taller than its text stands beside a widget at least as tall (a row of a
// layout gives all its items the row's height), rather than leaving a blank band of its own.
inline bool stretchedToItsRow(const QWidget *label)
{
    const QWidget *parent = label->parentWidget();
    if (!parent) {
        return false;
    }
    const QRect own = label->geometry();
    for (const QObject *o : parent->children()) {
        const auto *sibling = qobject_cast<const QWidget *>(o);
        if (!sibling || sibling == label || !sibling->isVisible() || sibling->isWindow()) {
            continue;
        }
        const QRect other = sibling->geometry();
        const bool beside = other.top() < own.bottom() && own.top() < other.bottom()
                            && (other.left() > own.right() || other.right() < own.left());
        if (beside && other.height() >= own.height()) {
            return true;
        }
    }
    return false;
}

inline void checkLabel(const QLabel *label, QStringList &problems)
{
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
        return;
    }
    if (label->width() <= 0 || label->height() <= 0) {
        problems << QStringLiteral("a text without room: ") + describe(label);
        return;
    }
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        if (label->height() < needed || (label->height() > needed && !stretchedToItsRow(label))) {
            problems << QStringLiteral("%1 px tall where its text needs %2: ").arg(label->height()).arg(needed)
                            + describe(label);
        }
        return;
    }
    const QSize needed = label->minimumSizeHint();
    if (label->width() < needed.width() || label->height() < needed.height()) {
        problems << QStringLiteral("cut: %1x%2 where its text needs %3x%4: ")
                            .arg(label->width())
                            .arg(label->height())
                            .arg(needed.width())
                            .arg(needed.height())
                        + describe(label);
    }
}

// The problems of what the widget shows, itself and every widget shown inside it.
inline QStringList problems(QWidget *root, const Options &options = {})
{
    QStringList found;
    QList<QWidget *> widgets{root};
    widgets << root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible() || w->isWindow()) {
            continue;
        }
        bool skipped = false;
        for (const QWidget *a = w->parentWidget(); a && !skipped; a = a->parentWidget()) {
            skipped = options.scrollsByDesign && options.scrollsByDesign(a);
        }
        if (skipped) {
            continue;
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            checkLabel(label, found);
        }
        const QRect full(w->mapTo(w->window(), QPoint(0, 0)), w->size());
        if (full.isEmpty()) {
            continue;
        }
        if (visiblePart(w) != full) {
            found << QStringLiteral("outside what is shown of it: ") + describe(w);
        }
    }
    return found;
}

} // namespace LayoutWalk
