#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

// A person's round avatar: the picture from the URL covering the circle, or the first character
// of the name (as written; "?" for no name) in bold on the background colour. While the picture
// loads nothing is shown; when it fails the initial circle stands in its place.
class UserAvatar : public QWidget {
    Q_OBJECT
public:
    UserAvatar(const QString &name, const std::optional<QString> &avatarUrl, int radius, const QColor &backgroundColor,
               const QColor &foregroundColor, QWidget *parent = nullptr);

    // The initial drawn: the first character of the name unchanged, or "?".
    static QString initialOf(const QString &name);
    // What is drawn now: "initial", "picture" or "" while the picture loads.

    QSize sizeHint() const override { return QSize(2 * m_radius, 2 * m_radius); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    std::optional<QString> m_url;
    int m_radius;
    QColor m_background;
    QColor m_foreground;
};
