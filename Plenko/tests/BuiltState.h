// The application state as a test holds it: built by a composition root (AppRoot), which the
// holder owns and destroys with reset(). Used like a pointer to the state.
#pragma once

#include <memory>

#include "AppRoot.h"
#include "AppState.h"

class BuiltState {
  public:
    AppState* get() const { return m_root ? &m_root->state() : nullptr; }
    AppState* operator->() const { return get(); }
    AppState& operator*() const { return *get(); }
    explicit operator bool() const { return m_root != nullptr; }
    // Takes `root` in place of the one held (none: destroys it and its state).
    void reset(std::unique_ptr<AppRoot> root = nullptr) { m_root = std::move(root); }
    // The root that built the state and owns its services.
    AppRoot& root() const { return *m_root; }
    // Gives `engine` the root's services, as the application gives its own engine, so that
    // the views it loads hand them to their models.
    void provideViews(QQmlEngine& engine) const { AppServices::provide(engine, m_root->viewServices()); }

  private:
    std::unique_ptr<AppRoot> m_root;
};
