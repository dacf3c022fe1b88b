// The whole application over the real core, for the tests that move real files: its machine is
// never kept awake.
#pragma once

#include "AppRoot.h"
#include "KeepAwake.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

struct RealApp {
    static AppRoot::Deps depsWith(KeepAwake& keepAwake) {
        AppRoot::Deps deps;
        deps.keepAwake = &keepAwake;
        return deps;
    }
    NoKeepAwake keepAwake;
    AppRoot root{depsWith(keepAwake)};
};

}  // namespace
