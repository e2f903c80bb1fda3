/*
 * Provides one shared gate whose two requests succeed at once, for programs that run no render in
 * the background.
 */
#include "hydration/RenderGate.h"

namespace quillmoor::hydration
{
namespace
{
class NoRenders final : public RenderGate
{
public:
    bool stopActiveRender() override { return true; }
    bool cancelActiveRender() override { return true; }
};
} // namespace

RenderGate& RenderGate::noRenders()
{
    static NoRenders gate;
    return gate;
}
} // namespace quillmoor::hydration
