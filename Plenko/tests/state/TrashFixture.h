// The application state over the fake core with a small trash log behind "trash_record",
// "trash_items" and "trash_restored", the real freedesktop Trash in the test's home (wrapped
// so that a test can hold one move or hide where an item went), a fake photo library, and a
// record of the URLs the state asked to open.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <string>
#include <vector>

#include "FakePhotosLibrary.h"
#include "StateFixture.h"
#include "Trash.h"

namespace fake {

using TestEnv::readFile;
using TestEnv::writeFile;

// The core's trash log as far as these tests need it. Runs under the fake core's lock.
class TrashLog {
  public:
    std::optional<std::string> recordError;  // "trash_record" fails with this text
    std::optional<std::string> itemsError;   // "trash_items" fails with this text

    json answer(const json& r) {
        const std::string op = r.value("op", "");
        if (op == "trash_record") {
            if (recordError) return {{"error", *recordError}};
            for (const json& item : r["items"])
                rows.push_back(Row{++lastId, r["batch"].get<std::string>(),
                                   item["original"].get<std::string>(),
                                   item.contains("trashed") ? item["trashed"] : json(nullptr),
                                   item["size"].get<qint64>(), false});
            return {{"ok", true}};
        }
        if (op == "trash_items") {
            if (itemsError) return {{"error", *itemsError}};
            json out = json::array();
            for (const Row& row : rows)
                if (row.batch == r["batch"].get<std::string>())
                    out.push_back({{"id", row.id},
                                   {"original", row.original},
                                   {"trashed", row.trashed},
                                   {"size", row.size},
                                   {"restored", row.restored}});
            return {{"ok", out}};
        }
        if (op == "trash_restored") {
            for (const json& id : r["ids"])
                for (Row& row : rows)
                    if (row.id == id.get<qint64>()) row.restored = true;
            return {{"ok", true}};
        }
        return {{"error", "unknown op: " + op}};
    }

    // Adds a row as a damaged or doctored index could hand it back.
    void addRow(const std::string& batch, const std::string& original, const std::string& trashed) {
        rows.push_back(Row{++lastId, batch, original, json(trashed), 1, false});
    }

    // Adds a row as an earlier Photos deletion would have recorded it.
    void addPhotosRow(const std::string& batch, const std::string& original) {
        rows.push_back(Row{++lastId, batch, original, json(nullptr), 100, false});
    }

  private:
    struct Row {
        qint64 id;
        std::string batch;
        std::string original;
        json trashed;
        qint64 size;
        bool restored;
    };
    std::vector<Row> rows;
    qint64 lastId = 0;
};

// The real Trash, with a move that can be held and locations that can be hidden.
class HoldingTrash final : public Trash {
  public:
    std::atomic<int> holdAt{0};  // the move (counted from 1) that waits for `release`
    std::atomic<int> moves{0};
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<bool> hideLocations{false};

    Moved moveToTrash(const QString& path) override {
        const int move = ++moves;
        if (move == holdAt) {
            holding = true;
            while (!release) QThread::msleep(1);
        }
        Moved moved = m_real.moveToTrash(path);
        if (hideLocations && !moved.error) moved.location.clear();
        return moved;
    }

    std::optional<QString> putBack(const QString& trashed, const QString& original) override {
        return m_real.putBack(trashed, original);
    }
    std::optional<QString> putBackRefusal(const QString& trashed, const QString& original) const override {
        return m_real.putBackRefusal(trashed, original);
    }

  private:
    FreedesktopTrash m_real;
};

class TrashStateTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        home = QDir::homePath();
        state().answer = [this](const json& r) { return log.answer(r); };
        moreDeps = [this](AppRoot::Deps& deps) {
            deps.trash = &trash;
            deps.photos = &photos;
            deps.openURL = [this](const QUrl& url) { opened.append(url); };
        };
    }

    // The requests of one operation the state sent, in order.
    static std::vector<json> sent(const std::string& op) { return requestsOf(op); }

    static QString infoFileOf(const QString& trashed) {
        return FreedesktopTrash::homeTrash() + QStringLiteral("/info/") + QFileInfo(trashed).fileName() +
               QStringLiteral(".trashinfo");
    }

    // The newest job of the list.
    const Activity::Job& lastJob() const { return app->activity()->jobs().front(); }

    static bool isFilesBatch(const QString& batch) {
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ-[0-9A-F]{4}$"));
        return form.match(batch).hasMatch();
    }

    static bool isPhotosBatch(const QString& batch) {
        static const QRegularExpression form(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ-photos-[0-9A-F]{4}$"));
        return form.match(batch).hasMatch();
    }

    QString home;
    TrashLog log;
    HoldingTrash trash;
    FakePhotosLibrary photos;
    QList<QUrl> opened;
};

}  // namespace fake
