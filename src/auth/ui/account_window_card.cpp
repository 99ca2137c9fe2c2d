/*
 * Builds two labelled switches with a divider between them, both through one local helper. The
 * starting positions come from the logic at construction; after that a flip of a switch hands its
 * new value to the logic as a task. The card itself does not follow later changes of those
 * settings.
 */
#include "auth/ui/account_window_card.h"

#include "auth/ui/account_page_kit.h"
#include "auth/ui/auth_widgets.h"
#include "base/task_util.h"
#include "ui/app_style.h"
#include "ui/plain_label.h"
#include "ui/widgets/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

using namespace AccountPageKit;

AccountWindowCard::AccountWindowCard(FernioAccountLogic *logic, QWidget *parent) : QFrame(parent), m_logic(logic)
{
    setObjectName(QStringLiteral("accountWindowCard"));
    markCard(this);
    QFrame *card = this;
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 6, 12, 6);
    layout->setSpacing(0);
    // The helper refers to the constructor's locals, so it may run only inside the constructor.
    // Whatever must last until a click is copied into the connection instead.
    auto addSwitch = [&](const QString &title, const QString &subtitle, bool value, const QString &name,
                         std::function<void(bool)> onToggle) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 10, 0, 10);
        row->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(label(title, TextStyle::Label, TextTone::Default, card));
        texts->addWidget(label(subtitle, TextStyle::Caption, TextTone::Default, card, PlainLabel::Wrap::WordWrap));
        // The texts take the spare width, so the subtitles wrap there and both switches line up at
        // the right.
        row->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(card);
        toggle->setObjectName(name);
        toggle->setAccessibleName(title);
        // The value is set before the connection is made, so the starting position cannot reach
        // the logic as if the user had chosen it.
        toggle->setChecked(value);
        // onToggle is copied, since the parameter is gone once the helper returns while the
        // connection lives on.
        connect(toggle, &ToggleSwitch::switched, this, [onToggle](bool on) { onToggle(on); });
        row->addWidget(toggle, 0, Qt::AlignVCenter);
        layout->addLayout(row);
    };
    addSwitch(QStringLiteral("常に最前面に表示"), QStringLiteral("ウィンドウを他のアプリより前面に固定します"),
              m_logic->alwaysOnTop(), QStringLiteral("accountAlwaysOnTop"), [this](bool value) {
                  fireAndForget(TASK_LABEL(FernioAccountLogic::toggleAlwaysOnTop), m_logic->toggleAlwaysOnTop(value));
              });
    layout->addWidget(makeRowDivider(card));
    addSwitch(QStringLiteral("2ペイン表示"),
              QStringLiteral("ウィンドウを横型に広げ、連絡帳・チャットの横にダイヤルパッドを表示します"),
              m_logic->twoPane(), QStringLiteral("accountTwoPane"), [this](bool value) {
                  fireAndForget(TASK_LABEL(FernioAccountLogic::toggleTwoPane), m_logic->toggleTwoPane(value));
              });
}
