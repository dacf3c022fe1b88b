import QtQuick
import QtQuick.Layouts
import Plenko

// The files of one meaning cluster.
SuggestionFileList {
    id: root

    required property CleanupSelection host
    required property string clusterId

    files: SimilarFilesModel {
        appState: root.appState
        host: root.host
        clusterId: root.clusterId
    }
}
