#pragma once

// The product's build settings (brand, variant, hub host, version, build number, realtime key)
// as the build wrote them. Compiled once per build configuration, so everything else is shared
// between the configurations.
namespace BuildSettings {
const char *brand();
const char *variant();
const char *hubHost();
const char *version();
const char *buildNumber();
const char *realtimeAppKey();
} // namespace BuildSettings
