#pragma once

#include <QWidget>

// A widget that hides itself, taking no space, while it has nothing to draw, and shows itself
// again once it has (unless it was hidden on purpose). Subclasses call updateAutoVisibility()
// whenever the answer of hasContent() may have changed.
class AutoHidingWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual bool hasContent() const = 0;

    void setVisible(bool visible) override;

protected:
    void updateAutoVisibility();

private:
    bool m_wanted = true;
    bool m_selfHidden = false;
};
