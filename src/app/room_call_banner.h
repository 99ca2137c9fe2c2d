#pragma once

#include "sip/call_ui_state.h"

#include <QRect>
#include <QWidget>

#include <functional>

class ElidedLabel;
class QLabel;
class QPushButton;

// The running call, shown above every page and dialog (below the incoming-call overlay): a green
// card across the top of the window with the call's icon, "通話中" and the peer, the elapsed time
// (or "発信中…" before the call connects) and an "終了" button. It shows what RoomCallUiState
// holds and nothing when it holds no call; "終了" runs the stored hang-up action (none stored:
// nothing), a tap elsewhere on the card runs the tap action given at construction. The card is
// a button for the keyboard and assistive technology too: Tab reaches it, Enter or Space runs the
// tap action, and it is read as "通話画面を開く" with a press that does the same.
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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void rebuild();
    void tap();

    std::function<void()> m_onTap;
    QLabel *m_icon = nullptr;
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_subtitle = nullptr;
    QPushButton *m_end = nullptr;
    bool m_conference = false;
};
