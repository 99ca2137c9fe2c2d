#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class KioskController;
class WakeLock;

// What the kiosk screen's logic asks of its widget.
class KioskScreenView {
public:
    virtual ~KioskScreenView() = default;
    // The PIN dialog: the text entered, or none when it was closed without one.
    virtual QCoro::Task<std::optional<QString>> askPin() = 0;
    // The application's message banner.
    virtual void showMessage(const QString &text) = 0;
};

// The logic of the kiosk screen, without pixels: the wake lock for the life of the screen, and
// leaving kiosk mode from the hidden corner through the PIN. After KioskPinAttempts::freeAttempts
// wrong PINs further tries are refused for a growing delay; the entered text is never logged.
class KioskScreenLogic : public QObject {
    Q_OBJECT
public:
    static inline const QString wrongPinText = QStringLiteral("PIN が違います");
    // The store could not be read: the corner can be tried again.
    static inline const QString storeUnreadableText =
        QStringLiteral("PIN を確認できませんでした。OS の資格情報ストアを利用できません。もう一度お試しください。");
    // The switch could not be removed from the store: the mode stays on, the corner can be
    // tried again.
    static inline const QString exitFailedText =
        QStringLiteral("据え置きモードを解除できませんでした。OS の資格情報ストアに書き込めないため、据え置きモードのま"
                       "まです。しばらくしてからもう一度お試しください。");

    // A null wake lock takes the process's.
    KioskScreenLogic(KioskController *controller, std::function<void()> onExit, KioskScreenView *view,
                     WakeLock *wakeLock = nullptr, QObject *parent = nullptr);
    // Releases the wake lock (not awaited, errors ignored).
    ~KioskScreenLogic() override;

    // The screen is shown: takes the wake lock (not awaited, errors ignored).
    void start();
    // The screen is in its window: says, the first time, what a provisioning that could not be
    // undone left for this start (KioskController's notice).
    void shown();
    // The long press on the corner. A second one while the first is still running is ignored;
    // however the first ends (a failure of the store included), the corner answers again.
    QCoro::Task<> onLongPress();

    // The text shown instead of the PIN dialog while tries are refused.
    static QString refusedText(qint64 remainingMs);

private:
    QCoro::Task<> leave();
    QCoro::Task<> exitMode();

    KioskController *m_controller;
    std::function<void()> m_onExit;
    KioskScreenView *m_view;
    WakeLock *m_wakeLock;
    bool m_running = false;
    bool m_started = false;
    bool m_told = false;
};
