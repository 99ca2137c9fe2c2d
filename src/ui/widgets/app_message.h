#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppMessageShadow;
class AppTimer;
class LayerHost;
class PlainLabel;
class QPushButton;

// Shows a short message banner at the top of the context's window, in the app message layer of
// its LayerHost (above pages and dialogs, below the call layers). One message at a time: a new one
// replaces the shown one at once. It stays durationMs, else 8 s when actionLabel is given (the
// label decides, not onAction), else 4 s. A tap hides it; the action button runs onAction and
// then hides it. Without a LayerHost for the context it only writes a debug-log line.
void showAppMessage(QWidget *context, const QString &message, const std::optional<QString> &actionLabel = std::nullopt,
                    std::optional<int> durationMs = std::nullopt, std::function<void()> onAction = {});

// A sentence about the user's input over the context's window, as long as the context lives
// (the notice of TextLimit::limit).
std::function<void(const QString &text)> appMessageNotice(QWidget *context);

// The banner of showAppMessage. Its timers are AppTimers, so virtual time drives both the
// display duration and the 220 ms fade. It fades in place: while it fades, its shadow paints it
// (see AppMessageShadow), so an animation frame repaints nothing under it.
class AppMessage : public QWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 220;
    static constexpr int defaultDurationMs = 4000;
    static constexpr int actionDurationMs = 8000;

    // Deleted outright (not dismissed), it takes its shadow along.
    ~AppMessage() override;

    // The message now shown (or hiding), if any.
    static AppMessage *current();

    QString message() const { return m_message; }
    std::optional<QString> actionLabel() const { return m_actionLabel; }
    int displayDurationMs() const { return m_durationMs; }
    QPushButton *actionButton() const { return m_actionButton; }
    // 0 (hidden) to 1 (fully shown), before the easing curve.
    double animationValue() const { return m_value; }
    // The opacity the banner and its shadow are painted with now.
    double opacity() const;
    // False while it fades: then its shadow paints it, and its own widgets paint nothing.
    bool drawsItself() const;
    bool isHiding() const { return m_hiding; }
    bool isRemoved() const { return m_removed; }

    // Runs the closing animation, then removes the message. Does nothing once it is hiding or
    // removed.
    void dismiss();

    // Inserts a new message into the host, replacing the current one.
    static AppMessage *showIn(LayerHost *host, const QString &message, int durationMs,
                              const std::optional<QString> &actionLabel, std::function<void()> onAction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    AppMessage(LayerHost *host, const QString &message, int durationMs, const std::optional<QString> &actionLabel,
               std::function<void()> onAction);

    static void removeCurrent();
    void removeSelf();
    void animateTo(double target);
    void tick();
    void apply();
    QRect boxRect(const QRect &hostRect) const;
    int topChromeBottom() const;

    QPointer<LayerHost> m_host;
    QString m_message;
    std::optional<QString> m_actionLabel;
    std::function<void()> m_onAction;
    int m_durationMs = defaultDurationMs;

    PlainLabel *m_label = nullptr;
    QPushButton *m_actionButton = nullptr;
    QPointer<AppMessageShadow> m_shadow;
    AppTimer *m_hideTimer = nullptr;
    AppTimer *m_ticker = nullptr;

    double m_value = 0.0;
    double m_from = 0.0;
    double m_to = 0.0;
    qint64 m_animationStart = 0;
    int m_animationDuration = 0;
    bool m_hiding = false;
    bool m_removed = false;
};
