#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QStringList>

#include <optional>

// What every row of one room's list is laid out with.
struct MessageRowContext {
    // The signed-in user; without one no message is own.
    std::optional<qint64> ownUserId;
    // The room's members' names, for mentions.
    QStringList memberNames;
    // Phone numbers in texts are tappable (chat variant and a room with a number).
    bool phoneLinks = false;
    QColor ownBubble = QColor(0xDD, 0xE3, 0xF0);
    QColor otherBubble = Qt::white;
    QColor accent = QColor(0x21, 0x3A, 0x70);
    QFont font;
    qreal devicePixelRatio = 1.0;
    // "Now" for the time texts (the delegate sets it from the clock when it lays rows out).
    QDateTime now;
    // Bubbles are at most this share of the list's width wide.
    double bubbleWidthShare = 0.66;
};
