// Stand-ins for the Browse tests: a desktop that records what it was asked to open and copy,
// shrink encoders that take exactly the files a test names, and the application state over
// the fake core with those encoders (state/StateFixture.h).
#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <stdexcept>

#include "BrowserItem.h"
#include "Desktop.h"
#include "QStringPrint.h"
#include "ShrinkEncoder.h"
#include "ShrinkEngine.h"
#include "state/StateFixture.h"

namespace browsefake {

// An item as the views get it: named by the path's last part, a folder by its kind.
inline BrowserItem item(const QString& path, qint64 size, const QString& kind = QStringLiteral("document"),
                        int rank = 3) {
    BrowserItem i;
    i.path = path;
    i.name = path.section(QLatin1Char('/'), -1);
    i.kind = kind;
    i.size = size;
    i.isFolder = kind == QLatin1String("folder");
    i.ilvoRank = rank;
    return i;
}

class RecordingDesktop final : public Desktop {
  public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    void copy(const QString& text) override { copied.append(text); }

    QList<QUrl> opened;
    QStringList copied;
};

// Takes the files whose names end in one of `endings`.
class EndingEncoder final : public ShrinkEncoder {
  public:
    EndingEncoder(ShrinkKind kind, QStringList endings) : m_kind(kind), m_endings(std::move(endings)) {}
    ShrinkKind kind() const override { return m_kind; }
    bool handles(const QString& path) const override {
        return std::any_of(m_endings.begin(), m_endings.end(),
                           [&](const QString& e) { return path.endsWith(e); });
    }
    // Only queued, never run.
    QCoro::Task<QString> encode(QString, QString, ShrinkOptions, std::shared_ptr<StopFlag>) const override {
        throw std::logic_error("this test's encoder never encodes");
        co_return QString();
    }

  private:
    ShrinkKind m_kind;
    QStringList m_endings;
};

// The state over the fake core; its media engine takes ".jpg" files, its documents engine
// ".pdf" files.
class BrowseStateTest : public fake::StateTest {
  protected:
    void SetUp() override {
        fake::StateTest::SetUp();
        home = QDir::homePath();
        moreDeps = [](AppRoot::Deps& deps) {
            deps.shrinkEncoders = [](ShrinkKind kind) {
                std::vector<std::unique_ptr<ShrinkEncoder>> list;
                list.push_back(std::make_unique<EndingEncoder>(
                    kind, QStringList{kind == ShrinkKind::media ? QStringLiteral(".jpg")
                                                                : QStringLiteral(".pdf")}));
                return list;
            };
        };
    }

    QString home;
};

}  // namespace browsefake
