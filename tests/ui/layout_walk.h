#pragma once

// Whether what a widget shows fits where the user sees it, for the tests of every screen, dialog
// and sheet: every visible widget lies inside the part of its ancestors that is on the screen (a
// field under the edge of a dialog's visible box, or a row under the window's edge, is a
// problem), every text label is as tall as its text needs at its width (a wrapped label taller
// than its lines leaves a blank band, a shorter one cuts lines off), and a one-line label is wide
// enough for its text, and no other widget (a sibling, a bar or an overlay laid over the page)
// lies over a control, taking the clicks meant for it. Problems name the widget's path from its
// window.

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
    // What a scroll area holds is checked as laid out in it, whole: the part scrolled out of
    // sight is reached by scrolling, so only the content's own edges cut it.
    bool insideScrollAreas = false;
};

inline bool isViewport(const QWidget *widget)
{
    auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// The part of the widget's rectangle, in the window's coordinates, that its ancestors up to the
// window do not clip away (with throughViewports, a scroll area's viewport does not clip what it
// shows).
inline QRect visiblePart(const QWidget *widget, bool throughViewports = false)
{
    const QWidget *window = widget->window();
    QRect visible(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget *a = widget->parentWidget(); a; a = a->parentWidget()) {
        if (throughViewports && isViewport(a)) {
            break;
        }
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

// What a user clicks or reaches with Tab.
inline bool isControl(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) || AccessibilityWalk::isClickable(widget);
}

// The widget that a click at points of the control's visible part lands on when that is neither
// the control nor what it holds (a bar or an overlay lying over it); none when every point
// reaches it.
inline QWidget *lyingOver(QWidget *control, const QRect &visible)
{
    QWidget *window = control->window();
    constexpr int steps = 4;
    const QRect inner = visible.adjusted(1, 1, -1, -1);
    if (inner.isEmpty()) {
        return nullptr;
    }
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            const QPoint p(inner.left() + inner.width() * i / steps - (i == steps ? 1 : 0),
                           inner.top() + inner.height() * j / steps - (j == steps ? 1 : 0));
            QWidget *hit = window->childAt(p);
            if (!hit || hit == control || control->isAncestorOf(hit)) {
                continue;
            }
            // A control painted inside another (a field's clear button) lies in its parent.
            if (hit->isAncestorOf(control)) {
                continue;
            }
            return hit;
        }
    }
    return nullptr;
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
        if (visiblePart(w, options.insideScrollAreas) != full) {
            found << QStringLiteral("outside what is shown of it: ") + describe(w);
        }
        if (isControl(w) && !w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
            if (QWidget *over = lyingOver(w, visiblePart(w))) {
                found << QStringLiteral("covered by %1: ").arg(describe(over)) + describe(w);
            }
        }
    }
    return found;
}

} // namespace LayoutWalk
