#include "VisualAnalyzer.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "Activity.h"
#include "AppState.h"
#include "EmbedRunner.h"

void VisualAnalyzer::setActivity(Activity* activity) {
    m_activity = activity;
}

void VisualAnalyzer::setEmbed(EmbedRunner* embed) {
    m_embed = embed;
}

EmbedRunner* VisualAnalyzer::embed() const {
    return m_embed;
}

void VisualAnalyzer::start(AppState&, std::function<void()> then) {
    if (then) then();
}

bool VisualAnalyzer::removeMobileCLIP(const QString& support) {
    const QString path = support + QLatin1String("/clip");
    const QFileInfo info(path);
    // A symbolic link named "clip" is removed itself; what it points to is left alone.
    if (!info.exists() && !info.isSymLink()) return true;
    bool removed = false;
    if (info.isDir() && !info.isSymLink())
        removed = QDir(path).removeRecursively();
    else
        removed = QFile::remove(path);
    if (!removed || QFileInfo(path).exists()) {
        std::fprintf(stderr, "Plenko: could not remove the old MobileCLIP folder: %s\n",
                     qUtf8Printable(QStringLiteral("the folder %1 could not be deleted").arg(path)));
        return false;
    }
    return true;
}
