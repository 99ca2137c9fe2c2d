#pragma once

#include "chat/models/user.h"
#include "chat/screens/room/composer_draft.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The composer's mention list: while the caret stands at the end of an "@" word (one at the
// start of the text or after a space), the members whose names contain what follows the "@"
// (ignoring case, in the members' order, at most candidateLimit), and "@all" while the word can
// still become it. At send time it tells which of the picked mentions the text still carries.
class MentionCompleter {
public:
    static constexpr int candidateLimit = 8;

    struct Resolved {
        QList<qint64> ids;
        bool all = false;
    };

    // The text with the "@" word replaced, and the caret after the replacement.
    struct Replaced {
        QString text;
        int caret = 0;
    };

    // Follows the composer's text and selection (a selection offers nothing). True when what is
    // offered changed: offered anew, or hidden after it was offered.
    bool update(const QString &text, int selectionStart, int selectionEnd, const QList<User> &members);
    // Offers nothing more; true when something was offered.
    bool hide();
    bool active() const;

    int start() const { return m_start; }
    int end() const { return m_end; }
    const QList<User> &candidates() const { return m_candidates; }
    bool offerAll() const { return m_offerAll; }

    // The "@" word of the text replaced by replacement; none while no word is being completed.
    std::optional<Replaced> replaceQuery(const QString &text, const QString &replacement) const;

    // The picked members whose mention is still in the text (longest name first, so "@山田太郎"
    // is not also "@山田"), and "@all" when it was picked and is still there.
    static Resolved resolve(const QString &text, const QStringList &memberNames,
                            const QList<ComposerDraft::PickedMention> &picked, bool allPicked);

private:
    int m_start = -1;
    int m_end = -1;
    QList<User> m_candidates;
    bool m_offerAll = false;
};
