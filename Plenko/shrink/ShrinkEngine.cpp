#include "ShrinkEngine.h"

#include "Activity.h"

ShrinkEngine::ShrinkEngine(ShrinkKind kind, QObject* settings, std::vector<std::unique_ptr<ShrinkEncoder>> encoders,
                           QObject* parent)
    : QObject(parent), m_kind(kind), m_settings(settings), m_encoders(std::move(encoders)) {}

ShrinkEngine::~ShrinkEngine() = default;

void ShrinkEngine::setActivity(Activity* activity) {
    m_activity = activity;
}
