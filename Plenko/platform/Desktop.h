// The desktop's services for files and text: opening a file or folder in its default
// application (xdg-open through QDesktopServices) and putting text on the clipboard. Views
// reach them through this interface so that tests can record what would have happened.
#pragma once

#include <QString>
#include <QUrl>

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Asks the desktop to open `url` with its default application; false when it refused.
    virtual bool open(const QUrl& url) = 0;
    // Replaces the clipboard's content with `text` as plain text.
    virtual void copy(const QString& text) = 0;

    // The application's desktop. GUI thread only (the clipboard lives there).
    static Desktop& system();
};
