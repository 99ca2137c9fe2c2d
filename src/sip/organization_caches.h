#pragma once

#include <QString>

// The preferences keys of the organisation's cached lists (directory and caller-ID prefixes).
// They belong to the signed-in user's organisation, so signing out or in as another user clears
// them together with the synchronised SIP accounts.
namespace OrganizationCaches {

inline const QString directoryEntriesKey = QStringLiteral("directory_entries_v1");
inline const QString directoryEtagKey = QStringLiteral("directory_etag_v1");
inline const QString callerIdPrefixesKey = QStringLiteral("caller_id_prefixes_v1");
inline const QString callerIdPrefixesEtagKey = QStringLiteral("caller_id_prefixes_etag_v1");

// Removes the cached directory and caller-ID prefixes with their ETags.
void clear();

} // namespace OrganizationCaches
