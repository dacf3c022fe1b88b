// The eight scan settings: the folders a scan covers, what the walk includes, the duplicate
// search's smallest size and the automatic model passes after a scan. They are read from the
// settings store once, when made, and every assignment writes all eight back (changed or not),
// so that the store always holds a complete set. Each has a signal that is emitted only when
// an assignment changes its value. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStringList>

#include "ScanProgress.h"

class Defaults;

class ScanSettings final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scan settings belong to AppState")
    Q_PROPERTY(QStringList roots READ roots WRITE setRoots NOTIFY rootsChanged)
    Q_PROPERTY(bool includeHidden READ includeHidden WRITE setIncludeHidden NOTIFY includeHiddenChanged)
    Q_PROPERTY(bool oneFilesystem READ oneFilesystem WRITE setOneFilesystem NOTIFY oneFilesystemChanged)
    Q_PROPERTY(bool readLastUsed READ readLastUsed WRITE setReadLastUsed NOTIFY readLastUsedChanged)
    Q_PROPERTY(bool findDupes READ findDupes WRITE setFindDupes NOTIFY findDupesChanged)
    Q_PROPERTY(qint64 dupMinKB READ dupMinKB WRITE setDupMinKB NOTIFY dupMinKBChanged)
    Q_PROPERTY(bool ilvoAuto READ ilvoAuto WRITE setIlvoAuto NOTIFY ilvoAutoChanged)
    Q_PROPERTY(bool visionAuto READ visionAuto WRITE setVisionAuto NOTIFY visionAutoChanged)

  public:
    // Reads the settings from `defaults`, which must outlive them; nothing is written.
    explicit ScanSettings(Defaults& defaults, QObject* parent = nullptr);

    QStringList roots() const { return m_roots; }
    void setRoots(const QStringList& roots);
    bool includeHidden() const { return m_includeHidden; }
    void setIncludeHidden(bool on);
    bool oneFilesystem() const { return m_oneFilesystem; }
    void setOneFilesystem(bool on);
    bool readLastUsed() const { return m_readLastUsed; }
    void setReadLastUsed(bool on);
    bool findDupes() const { return m_findDupes; }
    void setFindDupes(bool on);
    qint64 dupMinKB() const { return m_dupMinKB; }
    void setDupMinKB(qint64 kb);
    bool ilvoAuto() const { return m_ilvoAuto; }
    void setIlvoAuto(bool on);
    bool visionAuto() const { return m_visionAuto; }
    void setVisionAuto(bool on);

    // The options of a scan of `roots` with these settings; the smallest duplicate size is
    // dupMinKB kept between 1 KB and what a signed 64-bit byte count holds.
    ScanOptions options(const QStringList& roots) const;

  signals:
    void rootsChanged();
    void includeHiddenChanged();
    void oneFilesystemChanged();
    void readLastUsedChanged();
    void findDupesChanged();
    void dupMinKBChanged();
    void ilvoAutoChanged();
    void visionAutoChanged();

  private:
    // Assigns `value` (emitting `changed` when it differs) and writes all eight back.
    template <class T>
    void assign(T& field, const T& value, void (ScanSettings::*changed)());
    void save();

    Defaults& m_defaults;
    QStringList m_roots;
    bool m_includeHidden = true;
    bool m_oneFilesystem = true;
    bool m_readLastUsed = true;
    bool m_findDupes = true;
    qint64 m_dupMinKB = 4;
    bool m_ilvoAuto = false;
    bool m_visionAuto = true;
};
