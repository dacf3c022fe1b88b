#include "ExtrasInstaller.h"

#include "Activity.h"

void ExtrasInstaller::setActivity(Activity* activity) {
    m_activity = activity;
}
