// What the embedding smoke test's sequence and its benchmark share: the console lines, number
// formats, the options read from the user defaults, folder listings, text files read as lines
// and the JSON files it writes.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace EmbedSmoke {

using Vectors = std::vector<std::vector<float>>;
using Clock = std::chrono::steady_clock;

// The vector length of the smoke test's texts, pictures and sounds.
constexpr int64_t kDim = 768;

// Wall-clock seconds since `start`.
double since(Clock::time_point start);

// Writes `line` and a line feed to standard output at once.
void say(const QString& line);
// The shortest decimal form that reads back as the same float ("0.5").
QString shortest(float value);
// The dot product over the shorter of the two lengths.
float dot(const std::vector<float>& a, const std::vector<float>& b);
// "[" + the first six values as "%.5f", joined by ", " + " ...]".
QString head(const std::vector<float>& v);

// The option `key`: a text, none when absent.
std::optional<QString> text(const QString& key);
// The option `key` as an integer when it is present (a stored number, or a launch argument's
// text read as one; anything else reads as 0), else `fallback`.
int64_t integer(const QString& key, int64_t fallback);
// The option `key` as a Boolean when it is present, else `fallback`.
bool boolean(const QString& key, bool fallback);

// The paths of the entries of `folder` whose names do not begin with ".", sorted by the code
// points of their composed forms; none when the folder can't be listed.
QStringList entries(const QString& folder);
// The lines of the UTF-8 text file `path` without the empty ones. Throws "Couldn't read NAME".
std::vector<std::string> lines(const QString& path);
// Writes `document` compact to `path` through a hidden temporary beside it, replacing what is
// there. Throws "Couldn't write NAME" / "Couldn't move NAME".
void write(const QString& path, const nlohmann::json& document);

}  // namespace EmbedSmoke
