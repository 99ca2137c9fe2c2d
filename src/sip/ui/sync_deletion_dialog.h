#pragma once

#include "ui/in_window_dialog.h"

#include "sip/sip_account.h"
#include "sip/sync/sync_deletion_decisions.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

// Asks what becomes of the synchronised personal accounts whose hub record is gone: removed from
// this device too, or kept here outside the synchronisation. A tap outside does not close it.
class SyncDeletionDialog : public InWindowDialog {
    Q_OBJECT
    // One line of plain text, cut with an ellipsis.
    class TextLine;

public:
    // The choices of one opening, without pixels: made once when the dialog opens ("keep" for
    // every candidate with a sync id), changed one at a time, handed over as they stand.
    class State {
    public:
        explicit State(const QList<SipAccount> &candidates);

        // The candidates that have a sync id, in the given order: one row each.
        const QList<SipAccount> &listed() const { return m_listed; }
        SyncDeletionChoice choiceFor(const QString &syncId) const;
        // A sync id that is not listed changes nothing.
        void choose(const QString &syncId, SyncDeletionChoice choice);
        SyncDeletionDecisions decisions() const;

    private:
        QList<SipAccount> m_listed;
        QMap<QString, SyncDeletionChoice> m_choices;
    };

    // One candidate: its name, its SIP address and a selector of two segments, "対象外で残す"
    // and "削除する". Exactly one segment is selected; a tap on one reports it to onSelected.
    class CandidateRow : public QWidget {
    public:
        CandidateRow(const SipAccount &account, SyncDeletionChoice choice,
                     std::function<void(const QString &syncId, SyncDeletionChoice choice)> onSelected,
                     QWidget *parent = nullptr);

        const QString &syncId() const { return m_syncId; }
        QString title() const;
        QString subtitle() const;
        QPushButton *segment(SyncDeletionChoice choice) const;
        SyncDeletionChoice shownChoice() const;
        void showChoice(SyncDeletionChoice choice);

    private:
        QString m_syncId;
        TextLine *m_title = nullptr;
        TextLine *m_subtitle = nullptr;
        QPushButton *m_keep = nullptr;
        QPushButton *m_delete = nullptr;
    };

    static constexpr int laterIndex = 0;
    static constexpr int decideIndex = 1;

    explicit SyncDeletionDialog(const QList<SipAccount> &candidates, QWidget *parent = nullptr);

    // Shows the dialog over the context's window. The decisions with "決定", none with "あとで"
    // (or Esc, or when the dialog goes away).
    using QWidget::show;
    static QCoro::Task<std::optional<SyncDeletionDecisions>> show(QWidget *context, QList<SipAccount> candidates);
    QCoro::Task<std::optional<SyncDeletionDecisions>> ask(QWidget *context);

    const State &state() const { return m_state; }
    const QList<CandidateRow *> &rows() const { return m_rows; }

    // The name a row shows: the label, or "(名前なし)" when it is empty.
    static QString titleFor(const SipAccount &account);

protected:
    void aboutToFinish(const QVariant &value) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void onChoice(const QString &syncId, SyncDeletionChoice choice);

    State m_state;
    QList<CandidateRow *> m_rows;
    std::shared_ptr<std::optional<SyncDeletionDecisions>> m_captured =
        std::make_shared<std::optional<SyncDeletionDecisions>>();
};
