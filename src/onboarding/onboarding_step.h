#pragma once

#include <QString>

#include <functional>
#include <optional>

// One step of a getting-started checklist, read from the live state each time the card is drawn.
struct OnboardingStep {
    QString title;
    // One or two sentences under the title; also the help icon's tooltip.
    QString description;
    bool isDone = false;
    // The card stays until every required step is done.
    bool isRequired = false;
    QString actionLabel;
    // What the step's button and a tap on its row do.
    std::function<void()> onAction;
    std::optional<QString> guideUrl;
};
