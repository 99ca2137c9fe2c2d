#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// The pages a list screen stacks in place of its list: one while the rows load, one when there
// are none. The screen names them (object names) and stacks them with the list.

// The theme's progress ring, ringSize wide, in the middle of a page of its own.
QWidget *makeLoadingPage(QWidget *parent, int ringSize = 32);

// An icon over a text, both centred, in the middle of a page; the space below the text takes
// belowStretch shares for every share above the icon. Without margins the page keeps the
// layout's own.
QWidget *makeEmptyPage(QWidget *parent, QWidget *icon, QWidget *text, std::optional<QMargins> margins = std::nullopt,
                       int belowStretch = 1);
