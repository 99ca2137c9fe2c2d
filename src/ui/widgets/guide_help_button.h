#pragma once

#include <QString>
#include <QToolButton>

#include <optional>

// The help button of a title bar: a question mark in a circle that opens the screen's guide
// page. Without a guide URL (every brand but fernio) it draws nothing and takes no space.
class GuideHelpButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int iconSize = 24;

    GuideHelpButton(std::optional<QString> url, const QString &tooltip, QWidget *parent = nullptr);

    const std::optional<QString> &url() const { return m_url; }

    // Stays hidden without a URL, whatever its parent asks.
    void setVisible(bool visible) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    std::optional<QString> m_url;
};
