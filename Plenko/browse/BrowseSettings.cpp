/*
 * Makes the shared notifier on first use and returns that same object.
 */
#include "BrowseSettings.h"

BrowseSettings& BrowseSettings::instance() {
    static BrowseSettings settings;
    return settings;
}
