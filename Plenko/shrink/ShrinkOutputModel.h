// The output picker's model over either shrink settings model (MediaSettings or DocSettings):
// the chosen output, the folder text ("No folder chosen", or the folder with the home folder
// written "~") and the writes of the radio group and the folder chooser. It keeps nothing of
// its own.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QUrl>

class ShrinkSettings;

class ShrinkOutputModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A MediaSettings or DocSettings; anything else leaves the picker empty.
    Q_PROPERTY(QObject* settings READ settings WRITE setSettings NOTIFY changed)
    // 0 beside, 1 replace, 2 folder.
    Q_PROPERTY(int output READ output WRITE setOutput NOTIFY changed)
    Q_PROPERTY(bool folderChosen READ folderChosen NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText NOTIFY changed)
    Q_PROPERTY(QUrl folderUrl READ folderUrl NOTIFY changed)

  public:
    explicit ShrinkOutputModel(QObject* parent = nullptr);

    QObject* settings() const { return m_object; }
    void setSettings(QObject* settings);

    int output() const;
    void setOutput(int output);
    bool folderChosen() const;
    QString folderText() const;
    QUrl folderUrl() const;
    // The folder chooser's answer; an empty URL changes nothing.
    Q_INVOKABLE void chooseFolder(const QUrl& folder);

  signals:
    void changed();

  private:
    ShrinkSettings* target() const;

    QPointer<QObject> m_object;
    QMetaObject::Connection m_connection;
};
