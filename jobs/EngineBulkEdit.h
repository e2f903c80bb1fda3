#pragma once

#include "engine/EngineManager.h"
#include "jobs/RouterHost.h"

namespace quillmoor::jobs
{
/** The engine manager's bulk edit as the router sees it. Its last activity is stamped with
    the engine's clock, the one the main window shares with it. Message thread. */
class EngineBulkEdit final : public BulkEditState
{
public:
    explicit EngineBulkEdit (EngineManager& e) : engine (e) {}

    bool isOpen() const override { return engine.hasOpenBulkEdit(); }
    void keep (std::int64_t) override { engine.noteBulkEditActivity(); }
    void close() override { engine.endBulkEdit(); }

private:
    EngineManager& engine;
};
} // namespace quillmoor::jobs
