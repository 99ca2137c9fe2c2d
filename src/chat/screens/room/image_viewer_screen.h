#pragma once

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class PlainLabel;
class QToolButton;

// The picture of an image viewer: fitted inside at first; the wheel zooms at the pointer (1x to
// 8x the fitted size), dragging pans, a double click fits it again.
class ZoomableImage : public QWidget {
    Q_OBJECT
public:
    explicit ZoomableImage(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }
    // 1 when fitted.
    double zoom() const { return m_zoom; }
    void setZoom(double zoom, const QPointF &at);
    static constexpr double maxZoom = 8.0;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QRectF fittedRect() const;
    QRectF shownRect() const;
    void clampPan();

    QImage m_image;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_dragFrom;
};

// A full-window page with one image of a room: black, with a black top bar whose back control is
// white. The image is loaded with the hub's image headers; "画像を表示できません" stands in its
// place when it cannot be loaded.
class ImageViewerScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("image-viewer");

    explicit ImageViewerScreen(QString url, QWidget *parent = nullptr);

    // Pushes the page on the context's navigator.
    static void open(QWidget *context, const QString &url);

    ZoomableImage *imageView() const { return m_image; }
    PlainLabel *failureLabel() const { return m_failure; }
    QToolButton *backButton() const { return m_back; }
    // "loading", "shown" or "failed".
    QString state() const { return m_state; }

signals:
    void stateChanged();

private:
    QCoro::Task<> load();

    QString m_url;
    QString m_state = QStringLiteral("loading");
    QToolButton *m_back = nullptr;
    ZoomableImage *m_image = nullptr;
    PlainLabel *m_failure = nullptr;
};
