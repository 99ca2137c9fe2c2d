#pragma once

#include <QWidget>

// The organisation directory. This build shows a neutral page in its place.
class DirectoryScreen : public QWidget {
    Q_OBJECT
public:
    explicit DirectoryScreen(bool pickMode, QWidget *parent = nullptr);
    bool pickMode() const { return m_pickMode; }

private:
    bool m_pickMode;
};
