// The passes after a finished scan as the application runs them: its own runners, over the
// window state the root binds them to once it has built it.
#pragma once

#include <functional>

#include "EmbedRunner.h"
#include "IlvoRunner.h"
#include "ScanRun.h"
#include "VisualAnalyzer.h"

class AppState;

class RunnerPasses final : public PostScanPasses {
  public:
    RunnerPasses(VisualAnalyzer& visual, EmbedRunner& embed, IlvoRunner& ilvo)
        : m_visual(visual), m_embed(embed), m_ilvo(ilvo) {}

    // The state the runners report to; set before the first scan can end, and it outlives
    // the passes (its scan run holds them).
    void setState(AppState* state) { m_state = state; }

    void startVisual(std::function<void()> then) override { m_visual.start(*m_state, std::move(then)); }
    bool embedCanIndex() override {
        return m_embed.autoIndex() && m_embed.installedTowers().testFlag(GemmaTower::text);
    }
    void startEmbed(std::function<void()> then) override { m_embed.start(*m_state, std::move(then)); }
    void startIlvo() override { m_ilvo.start(*m_state, false); }

  private:
    VisualAnalyzer& m_visual;
    EmbedRunner& m_embed;
    IlvoRunner& m_ilvo;
    AppState* m_state = nullptr;
};
