#include "onboarding/auto_hiding_widget.h"

void AutoHidingWidget::setVisible(bool visible)
{
    m_wanted = visible;
    m_selfHidden = visible && !hasContent();
    QWidget::setVisible(visible && hasContent());
}

void AutoHidingWidget::updateAutoVisibility()
{
    if (!hasContent()) {
        if (!isHidden() || !m_selfHidden) {
            m_selfHidden = m_wanted;
            QWidget::setVisible(false);
        }
        return;
    }
    // Show again only what this widget hid itself; a widget never shown stays as it is.
    if (m_selfHidden && m_wanted) {
        m_selfHidden = false;
        QWidget::setVisible(true);
    }
}
