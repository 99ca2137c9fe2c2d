#include "feedback/ui/feedback_screen.h"

#include "ui/widgets/placeholder_page.h"

#include <QVBoxLayout>

FeedbackScreen::FeedbackScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new PlaceholderPage(QStringLiteral("フィードバック"),
                            QStringLiteral("フィードバックの送信はこのバージョンではまだ利用できません。"), this));
}

FeedbackHistoryScreen::FeedbackHistoryScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("feedbackHistoryScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPage(QStringLiteral("フィードバック履歴"),
                                          QStringLiteral("フィードバック履歴はこのバージョンではまだ利用できません。"),
                                          this));
}
