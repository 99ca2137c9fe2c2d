#include "sip/organization_caches.h"

#include "platform/preferences.h"

namespace OrganizationCaches {

void clear()
{
    auto &prefs = Preferences::instance();
    prefs.remove(directoryEntriesKey);
    prefs.remove(directoryEtagKey);
    prefs.remove(callerIdPrefixesKey);
    prefs.remove(callerIdPrefixesEtagKey);
}

} // namespace OrganizationCaches
