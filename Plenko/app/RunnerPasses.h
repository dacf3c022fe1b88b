// The passes after a finished scan as the application runs them: its own runners, each wired
// by the root to the parts of the window state it reports to.
#pragma once

#include <functional>

#include "EmbedRunner.h"
#include "IlvoRunner.h"
#include "ScanRun.h"
#include "VisualAnalyzer.h"

class RunnerPasses final : public PostScanPasses {
  public:
    RunnerPasses(VisualAnalyzer& visual, EmbedRunner& embed, IlvoRunner& ilvo)
        : m_visual(visual), m_embed(embed), m_ilvo(ilvo) {}

    void startVisual(std::function<void()> then) override { m_visual.start(std::move(then)); }
    bool embedCanIndex() override {
        return m_embed.autoIndex() && m_embed.installedTowers().testFlag(GemmaTower::text);
    }
    void startEmbed(std::function<void()> then) override { m_embed.start(std::move(then)); }
    void startIlvo() override { m_ilvo.start(false); }

  private:
    VisualAnalyzer& m_visual;
    EmbedRunner& m_embed;
    IlvoRunner& m_ilvo;
};
