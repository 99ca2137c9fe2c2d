/*
 * Wraps the APP_BUILD_ macros in functions, so a caller needs only the declarations and need not
 * be recompiled when a value changes.
 */
#include "build_settings/build_settings.h"

#include "build_config.h"

namespace BuildSettings {
const char *brand() { return APP_BUILD_BRAND; }
const char *variant() { return APP_BUILD_VARIANT; }
const char *hubHost() { return APP_BUILD_HUB_HOST; }
const char *version() { return APP_BUILD_VERSION; }
const char *buildNumber() { return APP_BUILD_NUMBER_TEXT; }
const char *realtimeAppKey() { return APP_BUILD_REALTIME_APP_KEY; }
} // namespace BuildSettings
