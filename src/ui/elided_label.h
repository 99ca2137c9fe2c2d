#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A one-line label that cuts its text with an ellipsis when it is too narrow. Always plain text:
// a text that looks like HTML is drawn as it is.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // The text as drawn at the present width (with the ellipsis when cut).
    QString shownText() const;
    void setTextColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};
