#include "core/brand/brand.h"

#include <QtGlobal>

// Resources of a static library must be registered by name before first use.
static void initAppResources() { Q_INIT_RESOURCE(app_resources); }

void Brand::initResources() { initAppResources(); }
