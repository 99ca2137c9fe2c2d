#pragma once

#include <QWidget>

// The feedback form page. This build shows a neutral page in its place.
class FeedbackScreen : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackScreen(QWidget *parent = nullptr);
};

// The list of the user's past feedback threads. This build shows a neutral page in its place.
class FeedbackHistoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit FeedbackHistoryScreen(QWidget *parent = nullptr);
};
