#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class AppTimer;

// A small grey help icon beside a setting. Its tooltip shows the message when the pointer rests
// on it or on a long press. With a guide URL the icon, with 2 logical pixels of space around it,
// is also a round tap area that opens the guide page; without one it only shows the tooltip.
class SettingHelpIcon : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 2;
    static constexpr int longPressMs = 500;
    static constexpr QRgb iconColor = 0xFF9E9E9E;

    SettingHelpIcon(const QString &message, std::optional<QString> url, int size, QWidget *parent = nullptr);

    QString message() const { return m_message; }
    const std::optional<QString> &url() const { return m_url; }
    int iconSize() const { return m_size; }
    // Whether a tap opens the guide page.
    bool isTappable() const { return m_url.has_value(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A long press showed the tooltip.
    void tooltipShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    bool inTapArea(const QPoint &pos) const;
    void showTooltip();
    // What a tap, Enter, Space and the accessible "Press" do on a tappable icon.
    void openGuide();

    QString m_message;
    std::optional<QString> m_url;
    int m_size;
    AppTimer *m_longPress = nullptr;
    bool m_pressed = false;
    bool m_longPressed = false;
};
