#pragma once

#include "ui/app_icons.h"
#include "ui/elided_label.h"
#include "ui/widgets/progress_ring.h"
#include "ui/widgets/toggle_switch.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

// A label that shows the icon at that size.
class QLabel *makeIconLabel(AppIcon icon, const QColor &color, int size, QWidget *parent = nullptr);

// A white card with rounded corners on the page background.
QFrame *makeCard(QWidget *parent = nullptr, const QString &objectName = QStringLiteral("authCard"));
// A thin horizontal line between the rows of a card.
QWidget *makeRowDivider(QWidget *parent = nullptr);

// A round picture of the user, fetched without any header and cut to a circle; the fallback icon
// while it loads and when it cannot be loaded.
class CircleAvatar : public QWidget {
    Q_OBJECT
public:
    explicit CircleAvatar(int size, QWidget *parent = nullptr);

    // Shows the icon and, when a URL is given and differs from the one shown, fetches it.
    void setSource(const std::optional<QString> &url, const QPixmap &fallback);
    const std::optional<QString> &url() const { return m_url; }
    bool showsPicture() const { return !m_picture.isNull(); }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

signals:
    void pictureLoadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> showPictureFrom(QUrl url, quint64 load);

    int m_size;
    std::optional<QString> m_url;
    QPixmap m_fallback;
    QPixmap m_picture;
    quint64 m_load = 0;
};

// A flat push button that holds its own row of widgets (icon, texts, trailing marks) and is as
// large as that row.
class LayoutButton : public QPushButton {
    Q_OBJECT
public:
    explicit LayoutButton(QWidget *parent = nullptr) : QPushButton(parent) {}
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
