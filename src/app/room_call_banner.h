#pragma once

#include "sip/call_ui_state.h"

#include <QRect>
#include <QWidget>

#include <functional>

class ElidedLabel;
class QAbstractButton;
class QLabel;
class QPushButton;

// The running call, shown above every page and dialog (below the incoming-call overlay): a green
// card across the top of the window with the call's icon, "通話中" and the peer, the elapsed time
// (or "発信中…" before the call connects) and an "終了" button. It shows what RoomCallUiState
// holds and nothing when it holds no call; "終了" runs the stored hang-up action (none stored:
// nothing), a tap elsewhere on the card runs the tap action given at construction. For the
// keyboard and assistive technology the card holds two buttons side by side: "通話画面を開く"
// (the icon and the texts, the call's texts read inside it), which runs the tap action, and
// "終了"; Tab reaches each, Space (and Enter, once reached with Tab) presses it.
class RoomCallBanner : public QWidget {
    Q_OBJECT
public:
    explicit RoomCallBanner(std::function<void()> onTap, QWidget *parent = nullptr);

    // The texts of a call.
    static QString titleFor(const RoomCallSnapshot &call);
    static QString subtitleFor(const RoomCallSnapshot &call);
    // Whole minutes (at least two digits, never folded into hours), ":", two-digit seconds.
    static QString formatSeconds(int seconds);

    // The card's place in the window: 8 logical pixels from the sides, 4 from the top; a hidden
    // banner is given no height.
    static QRect placeIn(const QRect &host, QWidget *banner);
    // The height at the top of the window that the shown banner takes, margins included.
    static int reservedHeight(const QRect &host, QWidget *banner);

    QString title() const;
    QString subtitle() const;
    bool showsConferenceIcon() const { return m_conference; }
    QPushButton *endButton() const { return m_end; }
    QAbstractButton *openButton() const { return m_open; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void rebuild();
    void tap();

    std::function<void()> m_onTap;
    QAbstractButton *m_open = nullptr;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_subtitle = nullptr;
    QPushButton *m_end = nullptr;
    bool m_conference = false;
};
