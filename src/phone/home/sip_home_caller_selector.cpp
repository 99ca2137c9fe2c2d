/*
 * Shows a captioned drop-down and reports the user's choice by id rather than by position.
 * setChoices stores the id as the data of the item, and the activated handler reads it back for
 * the signal.
 */
#include "phone/home/sip_home_caller_selector.h"

#include "phone/home/sip_home_presenter.h"
#include "ui/app_icons.h"
#include "ui/plain_label.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

SipHomeCallerSelector::SipHomeCallerSelector(AppIcon icon, const QString &caption, QWidget *parent) : QWidget(parent)
{
    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    auto *mark = new QLabel(this);
    mark->setPixmap(appIconPixmap(icon, PhoneColors::grey, 18, devicePixelRatioF()));
    line->addWidget(mark);
    line->addWidget(new PlainLabel(caption, this));
    m_combo = new QComboBox(this);
    m_combo->setFocusPolicy(Qt::TabFocus);
    line->addWidget(m_combo, 1);
    // Qt emits activated for a user's action, also when the item already shown is picked again.
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        if (!m_filling) {
            emit chosen(m_combo->itemData(index).toLongLong());
        }
    });
}

void SipHomeCallerSelector::setChoices(const QList<Choice> &choices, int selected)
{
    // Held during the refill so that nothing done to the box here is reported as a choice.
    m_filling = true;
    m_combo->clear();
    for (const Choice &choice : choices) {
        m_combo->addItem(choice.text, QVariant::fromValue(choice.id));
    }
    // With -1 the box shows no item.
    m_combo->setCurrentIndex(selected);
    m_filling = false;
}
