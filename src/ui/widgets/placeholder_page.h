#pragma once

#include <QWidget>

// A neutral page for a screen whose content is not available in this build yet: the screen's
// title and one explanatory sentence, on the page background.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString &title, const QString &text, QWidget *parent = nullptr);
};
