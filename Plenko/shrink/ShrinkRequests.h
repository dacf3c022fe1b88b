// Writes to the core whose answers the shrink engine does not need (History records, reindex
// requests, undone marks): a failure changes nothing for the caller. GUI thread only.
#pragma once

#include <QCoroTask>
#include <exception>
#include <nlohmann/json.hpp>

#include "Core.h"

namespace ShrinkRequests {

inline QCoro::Task<void> sendQuietly(Core* core, nlohmann::json request) {
    try {
        co_await core->run(std::move(request));
    } catch (const std::exception&) {
    }
}

}  // namespace ShrinkRequests
