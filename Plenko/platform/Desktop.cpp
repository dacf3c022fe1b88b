/*
 * Passes URLs to QDesktopServices and text to the clipboard, through one shared object made at
 * first use.
 */
#include "Desktop.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace {

class SystemDesktop final : public Desktop {
  public:
    bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
    void copy(const QString& text) override {
        // The QGuiApplication must exist by now, as it owns the clipboard.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    }
};

}  // namespace

Desktop& Desktop::system() {
    static SystemDesktop desktop;
    return desktop;
}
