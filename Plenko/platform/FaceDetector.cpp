#include "FaceDetector.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vips/vips8>

namespace {

constexpr int kLongestSide = 512;
constexpr double kMinOverlap = 0.3;

struct Cascades {
    cv::CascadeClassifier frontal, alt2;
    bool loaded = false;
};

// Loaded cascade pairs, kept for reuse: a classifier serves one detection at a time, and
// loading a pair costs tens of milliseconds, so a pair is lent to a detection and given back
// rather than loaded anew by every thread of the blocking pool. As many pairs of a folder
// exist as detections of it ever ran at once.
class CascadeShelf {
  public:
    std::unique_ptr<Cascades> take(const QString& folder) {
        {
            std::lock_guard lock(m_mutex);
            std::vector<std::unique_ptr<Cascades>>& free = m_free[folder];
            if (!free.empty()) {
                std::unique_ptr<Cascades> c = std::move(free.back());
                free.pop_back();
                return c;
            }
        }
        auto c = std::make_unique<Cascades>();
        const std::string base = QFile::encodeName(folder).toStdString();
        c->loaded = c->frontal.load(base + "/haarcascade_frontalface_default.xml") &&
                    c->alt2.load(base + "/haarcascade_frontalface_alt2.xml");
        return c;
    }
    void giveBack(const QString& folder, std::unique_ptr<Cascades> c) {
        std::lock_guard lock(m_mutex);
        m_free[folder].push_back(std::move(c));
    }

  private:
    std::mutex m_mutex;
    std::map<QString, std::vector<std::unique_ptr<Cascades>>> m_free;
};

CascadeShelf& shelf() {
    static CascadeShelf* s = new CascadeShelf;  // never destroyed: pool threads may outlive main()
    return *s;
}

// A pair of `folder` for the caller's scope.
class Lent {
  public:
    explicit Lent(const QString& folder) : m_folder(folder), m_cascades(shelf().take(folder)) {}
    ~Lent() { shelf().giveBack(m_folder, std::move(m_cascades)); }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    Cascades& operator*() const { return *m_cascades; }

  private:
    QString m_folder;
    std::unique_ptr<Cascades> m_cascades;
};

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = double(a.area()) + double(b.area()) - inter;
    return uni > 0 ? inter / uni : 0;
}

// The picture as 8-bit gray of at most kLongestSide pixels; empty when it cannot be had.
cv::Mat gray(const vips::VImage& image) {
    vips::VImage im = image;
    const int longest = std::max(im.width(), im.height());
    if (longest > kLongestSide) im = im.resize(double(kLongestSide) / longest);
    if (im.has_alpha()) im = im.flatten(vips::VImage::option()->set("background", 255.0));
    im = im.colourspace(VIPS_INTERPRETATION_B_W);
    if (im.bands() > 1) im = im.extract_band(0);
    im = im.cast(VIPS_FORMAT_UCHAR);
    size_t size = 0;
    void* pixels = im.write_to_memory(&size);
    cv::Mat out(im.height(), im.width(), CV_8UC1);
    std::memcpy(out.data, pixels, std::min(size, size_t(out.total())));
    g_free(pixels);
    return out;
}

}  // namespace

OpenCVFaceDetector::OpenCVFaceDetector(QString folder)
    : m_folder(folder.isEmpty() ? systemFolder() : std::move(folder)) {}

QString OpenCVFaceDetector::systemFolder() {
    return QStringLiteral("/usr/share/opencv4/haarcascades");
}

bool OpenCVFaceDetector::usable() const {
    return (*Lent(m_folder)).loaded;
}

std::vector<FaceDetector::Face> OpenCVFaceDetector::detect(const vips::VImage& image) {
    const Lent lent(m_folder);
    Cascades& c = *lent;
    if (!c.loaded) return {};
    cv::Mat pixels;
    try {
        pixels = gray(image);
    } catch (const vips::VError&) {
        return {};
    }
    if (pixels.empty()) return {};
    cv::equalizeHist(pixels, pixels);
    const int side = int(std::ceil(std::sqrt(0.004 * pixels.cols * pixels.rows)));
    std::vector<cv::Rect> frontal, alt2;
    try {
        // alt2 first: it costs less than the frontal cascade, and without an alt2 box no
        // frontal box counts.
        c.alt2.detectMultiScale(pixels, alt2, 1.1, 5, 0, cv::Size(side, side));
        if (alt2.empty()) return {};
        c.frontal.detectMultiScale(pixels, frontal, 1.1, 5, 0, cv::Size(side, side));
    } catch (const cv::Exception&) {
        return {};
    }
    std::vector<Face> faces;
    const double w = pixels.cols, h = pixels.rows;
    for (const cv::Rect& f : frontal) {
        const bool confirmed = std::any_of(alt2.begin(), alt2.end(),
                                           [&](const cv::Rect& a) { return iou(f, a) >= kMinOverlap; });
        if (confirmed) faces.push_back({f.x / w, f.y / h, f.width / w, f.height / h, 1.0});
    }
    return faces;
}
