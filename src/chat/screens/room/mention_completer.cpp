/*
 * Finds the "@" word that ends at the caret, gathers what could complete it and puts the chosen
 * replacement into the text. The word's start and end, the candidates and the "@all" offer are set
 * together by update and cleared together by hide, and replaceQuery works on the positions of the
 * last update. Resolving the mentions at send time is separate and uses none of this state.
 */
#include "chat/screens/room/mention_completer.h"

#include "chat/widgets/mention_text.h"

#include <QSet>

#include <algorithm>

bool MentionCompleter::update(const QString &text, int selectionStart, int selectionEnd, const QList<User> &members)
{
    if (selectionStart != selectionEnd || selectionStart < 0 || selectionEnd > text.size()) {
        return hide();
    }
    const int caret = selectionEnd;
    int start = -1;
    // Walks back from the caret to the nearest "@" and gives up at a space, newline or tab. For
    // "hi @ya" with the caret at 6, start is 3 and the query is "ya".
    for (int i = caret - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('@')) {
            start = i;
            break;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            break;
        }
    }
    // An "@" inside a word, as in a mail address, offers nothing.
    if (start < 0 || (start > 0 && !text.at(start - 1).isSpace())) {
        return hide();
    }
    const QString query = text.mid(start + 1, caret - start - 1).toLower();
    QList<User> candidates;
    for (const User &u : members) {
        if (candidates.size() >= candidateLimit) {
            break;
        }
        // An empty query is contained in every name, so a bare "@" offers the first members up to
        // the limit.
        if (u.name.toLower().contains(query)) {
            candidates << u;
        }
    }
    const bool offerAll = QStringLiteral("all").startsWith(query);
    if (candidates.isEmpty() && !offerAll) {
        return hide();
    }
    m_start = start;
    m_end = caret;
    m_candidates = candidates;
    m_offerAll = offerAll;
    return true;
}

bool MentionCompleter::hide()
{
    if (m_start < 0 && m_end < 0 && m_candidates.isEmpty() && !m_offerAll) {
        return false;
    }
    m_start = -1;
    m_end = -1;
    m_candidates.clear();
    m_offerAll = false;
    return true;
}

bool MentionCompleter::active() const { return m_start >= 0 && (!m_candidates.isEmpty() || m_offerAll); }

std::optional<MentionCompleter::Replaced> MentionCompleter::replaceQuery(const QString &text,
                                                                         const QString &replacement) const
{
    if (m_start < 0) {
        return std::nullopt;
    }
    // The text may be shorter than at the last update. The end is limited first and the start to
    // that end, so the replaced length is never negative.
    const int end = std::clamp(m_end, 0, static_cast<int>(text.size()));
    const int start = std::clamp(m_start, 0, end);
    Replaced out;
    out.text = text;
    out.text.replace(start, end - start, replacement);
    out.caret = start + static_cast<int>(replacement.size());
    return out;
}

MentionCompleter::Resolved MentionCompleter::resolve(const QString &text, const QStringList &memberNames,
                                                     const QList<ComposerDraft::PickedMention> &picked, bool allPicked)
{
    Resolved out;
    // The scan sees every member's name, as the highlighting does: "@山田太郎" is 山田太郎 even
    // when only 山田 was picked.
    QStringList names = memberNames;
    // Picked names are added so that a picked member who is no longer in the list is still found.
    for (const auto &entry : picked) {
        names << entry.second;
    }
    QSet<QString> found;
    for (const TextSpan &span : MentionText::findMentions(text, names)) {
        // The span includes the "@", which is skipped to compare bare names.
        found.insert(text.mid(span.start + 1, span.end - span.start - 1));
    }
    for (const auto &entry : picked) {
        // Two picked members with the same name both count, while the same id picked twice is
        // listed once.
        if (!entry.second.isEmpty() && found.contains(entry.second) && !out.ids.contains(entry.first)) {
            out.ids << entry.first;
        }
    }
    out.all = allPicked && MentionText::containsMentionAll(text);
    return out;
}
