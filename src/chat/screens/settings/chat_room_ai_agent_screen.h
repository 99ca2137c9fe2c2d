#pragma once

#include "chat/screens/settings/room_ai_agent_logic.h"

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QPushButton;
class QVBoxLayout;
class TopBar;

// The AI agent settings of one room: a thin page over RoomAiAgentLogic. The form is rebuilt from
// the logic's state whenever it changes; typing goes straight into the logic's texts.
class ChatRoomAiAgentScreen : public QWidget, public RoomAiAgentView {
    Q_OBJECT
public:
    static inline const QString routeName = QStringLiteral("room-ai-agent");

    explicit ChatRoomAiAgentScreen(qint64 roomId, QWidget *parent = nullptr);

    // Pushes the page for the room (route "room-ai-agent"); true only after a synced save.
    static QCoro::Task<bool> open(QWidget *context, qint64 roomId);

    RoomAiAgentLogic *logic() const { return m_logic; }

    // ---- RoomAiAgentView ---------------------------------------------------------------------------
    void showMessage(const QString &text, int durationMs) override;
    QCoro::Task<bool> confirmReplace(QString message) override;
    void close(bool result) override;

private:
    void rebuild();
    void buildForm(QVBoxLayout *column);
    void buildPurposes(QVBoxLayout *column);
    void buildDataSource(QVBoxLayout *column);

    RoomAiAgentLogic *m_logic = nullptr;
    TopBar *m_topBar = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_saveBar = nullptr;
    QPushButton *m_save = nullptr;
};
