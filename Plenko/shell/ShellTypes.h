// The shell's C++ models as the module's QML knows them. They live in the shell library and
// are registered here as foreign types, so that the views can name them in typed properties.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "AboutModel.h"
#include "AppCommands.h"
#include "ContentModel.h"
#include "LegalDoc.h"
#include "SidebarModel.h"
#include "ToastController.h"

struct ContentModelForeign {
    Q_GADGET
    QML_FOREIGN(ContentModel)
    QML_NAMED_ELEMENT(ContentModel)
    QML_UNCREATABLE("One is made for each main window")
};

struct AppCommandsForeign {
    Q_GADGET
    QML_FOREIGN(AppCommands)
    QML_NAMED_ELEMENT(AppCommands)
    QML_UNCREATABLE("The application's commands are made once")
};

struct AboutModelForeign {
    Q_GADGET
    QML_FOREIGN(AboutModel)
    QML_NAMED_ELEMENT(AboutModel)
    QML_UNCREATABLE("Made by the application with its bundle keys")
};

struct SidebarModelForeign {
    Q_GADGET
    QML_FOREIGN(SidebarModel)
    QML_NAMED_ELEMENT(SidebarModel)
    QML_UNCREATABLE("Belongs to a ContentModel")
};

struct ToastControllerForeign {
    Q_GADGET
    QML_FOREIGN(ToastController)
    QML_NAMED_ELEMENT(ToastController)
    QML_UNCREATABLE("Belongs to a ContentModel")
};

// Creatable: each document window makes its own.
struct LegalDocModelForeign {
    Q_GADGET
    QML_FOREIGN(LegalDocModel)
    QML_NAMED_ELEMENT(LegalDocModel)
};
