import QtQuick
import QtQuick.Layouts
import Plenko

// The entries of one housekeeping group; the Trash's can only be looked at.
SuggestionFileList {
    id: root

    required property CleanupSelection host
    required property string group

    files: TidyFilesModel {
        appState: root.appState
        host: root.host
        group: root.group
        maintenance: AppServices.maintenance
    }
}
