#pragma once

#include "feedback/feedback_thread_service.h"
#include "platform/file_picker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// What the feedback screens need of their widgets.
class FeedbackView {
public:
    virtual ~FeedbackView() = default;
    virtual void showMessage(const QString &text) = 0;
    // Closes the screen and then shows the message over the screen below.
    virtual void closeWithMessage(const QString &text) = 0;
    // The widget the file picker opens over.
    virtual QWidget *pickerContext() = 0;
};

// The feedback form without pixels.
class FeedbackFormLogic : public QObject {
    Q_OBJECT
public:
    struct Category {
        QString key;
        QString label;
    };
    static const QList<Category> &categories();
    static constexpr int maxMessageLength = 5000;

    explicit FeedbackFormLogic(FeedbackView *view, QObject *parent = nullptr);

    QString message() const { return m_message; }
    void setMessage(const QString &message) { m_message = message; }
    QString category() const { return m_category; }
    void setCategory(const QString &key);
    bool includeLog() const { return m_includeLog; }
    void setIncludeLog(bool on);
    bool includeLatestCall() const { return m_includeLatestCall; }
    void setIncludeLatestCall(bool on);
    bool sending() const { return m_sending; }
    bool picking() const { return m_picking; }
    const QList<PickedFile> &screenshots() const { return m_screenshots; }
    bool canAddScreenshot() const;

    QCoro::Task<> submit();
    QCoro::Task<> addScreenshots();
    void removeScreenshot(int index);

signals:
    void changed();

private:
    FeedbackView *m_view;
    QString m_message;
    QString m_category = QStringLiteral("bug");
    bool m_includeLog = true;
    bool m_includeLatestCall = false;
    bool m_sending = false;
    bool m_picking = false;
    QList<PickedFile> m_screenshots;
};

// The history list without pixels.
class FeedbackHistoryLogic : public QObject {
    Q_OBJECT
public:
    enum class State { loading, failed, loaded };

    explicit FeedbackHistoryLogic(QObject *parent = nullptr);

    State state() const { return m_state; }
    const QList<FeedbackThreadSummary> &threads() const { return m_threads; }

    // Starts a load; a later load replaces the one still running.
    QCoro::Task<> reload();

signals:
    void changed();

private:
    State m_state = State::loading;
    QList<FeedbackThreadSummary> m_threads;
    int m_generation = 0;
};

// One thread and its reply box without pixels.
class FeedbackThreadLogic : public QObject {
    Q_OBJECT
public:
    enum class State { loading, failed, loaded };

    FeedbackThreadLogic(qint64 id, FeedbackView *view, QObject *parent = nullptr);

    State state() const { return m_state; }
    const FeedbackThread &thread() const { return m_thread; }
    void setReplyText(const QString &text) { m_replyText = text; }
    bool attachLog() const { return m_attachLog; }
    void setAttachLog(bool on);
    const QList<PickedFile> &images() const { return m_images; }
    bool sending() const { return m_sending; }

    QCoro::Task<> reload();
    QCoro::Task<> pickImages();
    QCoro::Task<> send();

signals:
    void changed();
    // The reply was sent: the field must be cleared.
    void replySent();

private:
    qint64 m_id;
    FeedbackView *m_view;
    State m_state = State::loading;
    FeedbackThread m_thread;
    QString m_replyText;
    bool m_attachLog = false;
    QList<PickedFile> m_images;
    bool m_sending = false;
    int m_generation = 0;
};
