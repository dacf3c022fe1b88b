// The C++ types of other libraries that QML code of the module names: the application state,
// the job list and the job views' model.
#pragma once

#include <QtQml/qqml.h>

#include "ActivityListModel.h"
#include "AppState.h"

struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_UNCREATABLE("AppState is created once by the application")
};

struct ActivityForeign {
    Q_GADGET
    QML_FOREIGN(Activity)
    QML_NAMED_ELEMENT(Activity)
    QML_UNCREATABLE("The job list belongs to AppState")
};

// Creatable: each view makes its own over `activity`.
struct ActivityListModelForeign {
    Q_GADGET
    QML_FOREIGN(ActivityListModel)
    QML_NAMED_ELEMENT(ActivityListModel)
};
